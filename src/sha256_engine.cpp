// Which SHA-256 engine this CPU runs, asked afresh each time rather than kept
// in a global, and each engine's block function.
#include "sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vcheck {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// SHA (leaf 7, EBX bit 29) and the SSE levels the engine's code is built for (leaf 1).
bool cpu_has_sha_ni() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const unsigned sse = bit_SSSE3 | bit_SSE4_1;
    if ((c & sse) != sse || (d & bit_SSE2) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_SHA) != 0;
}
#else
bool cpu_has_sha_ni() { return false; }
#endif

}  // namespace

bool sha256_engine_runs(sha256_engine engine) {
    return engine == sha256_engine::portable || cpu_has_sha_ni();
}

sha256_engine sha256_best_engine() {
    return cpu_has_sha_ni() ? sha256_engine::sha_ni : sha256_engine::portable;
}

sha256_blocks_fn sha256_blocks_of(sha256_engine engine) {
#if defined(__x86_64__) || defined(__i386__)
    if (engine == sha256_engine::sha_ni) return sha256_blocks_sha_ni;
#else
    (void)engine;
#endif
    return sha256_blocks_portable;
}

}  // namespace vcheck
