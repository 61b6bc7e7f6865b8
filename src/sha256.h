// SHA-256 (FIPS 180-4) over bytes given in pieces of any size, for a module's
// digest; no allocation, so it runs where the check runs.
#ifndef VCHECK_SHA256_H
#define VCHECK_SHA256_H

#include <stddef.h>
#include <stdint.h>

namespace vcheck {

constexpr size_t SHA256_SIZE = 32;

// The hash so far, the bytes seen, and the block not yet compressed.
struct sha256_state {
    uint32_t h[8];
    uint64_t length;
    unsigned char block[64];
    uint32_t used;
};

void sha256_start(sha256_state* s);
void sha256_add(sha256_state* s, const unsigned char* bytes, size_t count);
// The state is spent afterwards: start it again to hash another message.
void sha256_finish(sha256_state* s, unsigned char (&digest)[SHA256_SIZE]);
// The digest as 64 lower-case hex digits and a NUL.
void sha256_hex(const unsigned char (&digest)[SHA256_SIZE], char (&out)[2 * SHA256_SIZE + 1]);

}  // namespace vcheck

#endif
