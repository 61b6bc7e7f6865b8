// Which SHA-256 engine this CPU runs, asked of cpuid afresh each time rather
// than kept in a global, and each engine's block function.
#include "sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vcheck {

namespace {

// cpuid's feature bits, named as Intel's manual names them.
constexpr unsigned SSSE3 = 1u << 9, SSE4_1 = 1u << 19;  // leaf 1, ECX
constexpr unsigned SSE2 = 1u << 26;                     // leaf 1, EDX
constexpr unsigned SHA = 1u << 29;                      // leaf 7, EBX

// A leaf the CPU lacks stays zero: every feature of it absent.
sha256_cpu_words cpu_words() {
    sha256_cpu_words words{};
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
        words.leaf1_ecx = c;
        words.leaf1_edx = d;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) words.leaf7_ebx = b;
#endif
    return words;
}

bool cpu_has_sha_ni() { return sha256_sha_ni_in(cpu_words()); }

}  // namespace

bool sha256_sha_ni_in(const sha256_cpu_words& words) {
    const bool sse = (words.leaf1_edx & SSE2) != 0 && (words.leaf1_ecx & SSSE3) != 0 &&
                     (words.leaf1_ecx & SSE4_1) != 0;
    return sse && (words.leaf7_ebx & SHA) != 0;
}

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
