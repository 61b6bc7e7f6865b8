// SHA-256 over a file in the page cache: ours by each engine, sha256sum and openssl.
#ifndef VCHECK_BENCH_SHA256_H
#define VCHECK_BENCH_SHA256_H

#include <string>

namespace bench_sha256 {

// The file to hash, made on a case's first run: a filter that leaves them out writes nothing.
struct hashed_file {
    std::string path;
    bool made = false;
};

// The cases, named as case_name gives; a program not on the PATH has none.
void register_cases(hashed_file* file);
// sha256/<who>/128MiB/real_time: ours, ours_portable, sha256sum or openssl.
std::string case_name(const char* who);
void remove_file(const hashed_file& file);

}  // namespace bench_sha256

#endif
