// SHA-256's block functions, one for each engine, and the choice between them:
// for sha256.cpp and for the tests that hold each engine to the others.
// Not BCrypt's nor OpenSSL's: an installer's process loads the DLLs, which import only what it has.
#ifndef VCHECK_SHA256_BLOCKS_H
#define VCHECK_SHA256_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

#include "sha256.h"

namespace vcheck {

enum class sha256_engine : uint8_t {
    portable,
    sha_ni,  // x86's SHA extensions, with SSSE3 and SSE4.1
};

constexpr size_t SHA256_BLOCK = 64;

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
alignas(16) inline constexpr uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// What cpuid answers about SHA-NI and the SSE levels its code is built for.
struct sha256_cpu_words {
    unsigned leaf1_ecx, leaf1_edx;  // SSSE3, SSE4.1; SSE2
    unsigned leaf7_ebx;             // SHA, in subleaf 0
};
// Whether a CPU that answers so runs the SHA-NI engine.
bool sha256_sha_ni_in(const sha256_cpu_words& words);
// Whether this CPU runs the engine, asked of cpuid on every call.
bool sha256_engine_runs(sha256_engine engine);
// The fastest engine this CPU runs.
sha256_engine sha256_best_engine();
// The engine's block function; where the engine cannot be built, the portable one.
sha256_blocks_fn sha256_blocks_of(sha256_engine engine);
// As sha256_start, with the block function given rather than chosen.
void sha256_start_with(sha256_state* s, sha256_blocks_fn blocks);

void sha256_blocks_portable(uint32_t (&h)[8], const unsigned char* blocks, size_t count);
#if defined(__x86_64__) || defined(__i386__)
// Only where sha256_engine_runs(sha256_engine::sha_ni): other CPUs fault on its instructions.
void sha256_blocks_sha_ni(uint32_t (&h)[8], const unsigned char* blocks, size_t count);
#endif

}  // namespace vcheck

#endif
