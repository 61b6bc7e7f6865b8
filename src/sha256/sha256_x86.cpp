// SHA-256's block function on x86's SHA extensions, built for them alone so
// that the rest of the library keeps its baseline instruction set.
#include "sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Every function here runs only once cpuid has shown the CPU has these.
#define VCHECK_SHA_NI __attribute__((target("sha,sse4.1")))

namespace vcheck {

namespace {

VCHECK_SHA_NI inline __m128i load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The instructions hold the hash as A, B, E, F and C, D, G, H, each highest word first.
VCHECK_SHA_NI inline void to_lanes(const uint32_t (&h)[8], __m128i* abef, __m128i* cdgh) {
    const __m128i badc = _mm_shuffle_epi32(load(h), 0xb1);
    const __m128i hgfe = _mm_shuffle_epi32(load(h + 4), 0x1b);
    *abef = _mm_alignr_epi8(badc, hgfe, 8);
    *cdgh = _mm_blend_epi16(hgfe, badc, 0xf0);
}

VCHECK_SHA_NI inline void from_lanes(__m128i abef, __m128i cdgh, uint32_t (&h)[8]) {
    const __m128i abef_low_first = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(abef_low_first, ghcd, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(ghcd, abef_low_first, 8));
}

// Four big-endian words of the block, each turned to the CPU's order.
VCHECK_SHA_NI inline __m128i load_words(const unsigned char* p) {
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(load(p), swap);
}

// W[t..t+3] from W[t-16..t-1], four words at a time: msg1 adds sigma0, msg2 sigma1.
VCHECK_SHA_NI inline __m128i next_words(__m128i w16, __m128i w12, __m128i w8, __m128i w4) {
    const __m128i w7 = _mm_alignr_epi8(w4, w8, 4);
    return _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), w7), w4);
}

// Rounds 4q..4q+3, two to an instruction; the lanes trade places each time.
VCHECK_SHA_NI inline void four_rounds(__m128i* abef, __m128i* cdgh, __m128i words, int q) {
    const __m128i wk = _mm_add_epi32(words, load(SHA256_K + 4 * q));
    *cdgh = _mm_sha256rnds2_epu32(*cdgh, *abef, wk);
    *abef = _mm_sha256rnds2_epu32(*abef, *cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

VCHECK_SHA_NI inline void compress(__m128i* abef, __m128i* cdgh, const unsigned char* block) {
    const __m128i abef_in = *abef, cdgh_in = *cdgh;
    __m128i w0 = load_words(block), w1 = load_words(block + 16);
    __m128i w2 = load_words(block + 32), w3 = load_words(block + 48);
    // Unrolled, so that the sixteen words in flight stay in registers.
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
        four_rounds(abef, cdgh, w0, q);
        const __m128i next = q < 12 ? next_words(w0, w1, w2, w3) : w0;
        w0 = w1;
        w1 = w2;
        w2 = w3;
        w3 = next;
    }
    *abef = _mm_add_epi32(*abef, abef_in);
    *cdgh = _mm_add_epi32(*cdgh, cdgh_in);
}

}  // namespace

#if defined(__i386__)
// 32-bit Windows callers keep the stack 4-byte aligned; the spilled lanes need 16.
__attribute__((force_align_arg_pointer))
#endif
VCHECK_SHA_NI void sha256_blocks_sha_ni(uint32_t (&h)[8], const unsigned char* blocks,
                                        size_t count) {
    __m128i abef, cdgh;
    to_lanes(h, &abef, &cdgh);
    for (; count != 0; --count, blocks += SHA256_BLOCK) compress(&abef, &cdgh, blocks);
    from_lanes(abef, cdgh, h);
}

}  // namespace vcheck

#endif
