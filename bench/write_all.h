// A whole buffer written to a descriptor, for the benchmarks' files.
#ifndef VCHECK_BENCH_WRITE_ALL_H
#define VCHECK_BENCH_WRITE_ALL_H

#include <stddef.h>

// False on a write that fails or writes nothing.
bool write_all(int fd, const char* bytes, size_t count);

#endif
