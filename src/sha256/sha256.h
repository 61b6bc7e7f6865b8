// SHA-256 (FIPS 180-4) over bytes given in pieces of any size, for a module's
// digest; no allocation, so it runs where the check runs.
#ifndef VCHECK_SHA256_H
#define VCHECK_SHA256_H

#include <stddef.h>
#include <stdint.h>

namespace vcheck {

constexpr size_t SHA256_SIZE = 32;

// Folds count whole 64-byte blocks into h: the portable code or the CPU's own SHA instructions.
using sha256_blocks_fn = void (*)(uint32_t (&h)[8], const unsigned char* blocks, size_t count);

// The hash so far, the bytes seen, the block not yet compressed, and the block function.
struct sha256_state {
    uint32_t h[8];
    uint64_t length;
    unsigned char block[64];
    uint32_t used;
    sha256_blocks_fn blocks;  // chosen by sha256_start for the CPU it runs on
};

// Asks the CPU which block function it runs best; no choice is kept past the state.
void sha256_start(sha256_state* s);
void sha256_add(sha256_state* s, const unsigned char* bytes, size_t count);
// The state is spent afterwards: start it again to hash another message.
void sha256_finish(sha256_state* s, unsigned char (&digest)[SHA256_SIZE]);
// The digest as 64 lower-case hex digits and a NUL.
void sha256_hex(const unsigned char (&digest)[SHA256_SIZE], char (&out)[2 * SHA256_SIZE + 1]);

}  // namespace vcheck

#endif
