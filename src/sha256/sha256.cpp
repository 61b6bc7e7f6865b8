#include "sha256.h"

#include <string.h>

#include "sha256_blocks.h"

namespace vcheck {

namespace {

constexpr size_t BLOCK = SHA256_BLOCK;
// The last block keeps 8 bytes for the message's length in bits.
constexpr size_t LENGTH_AT = BLOCK - 8;

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr uint32_t H0[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

inline void store_be(uint32_t x, unsigned char* p) {
    p[0] = static_cast<unsigned char>(x >> 24);
    p[1] = static_cast<unsigned char>(x >> 16);
    p[2] = static_cast<unsigned char>(x >> 8);
    p[3] = static_cast<unsigned char>(x);
}

}  // namespace

void sha256_start_with(sha256_state* s, sha256_blocks_fn blocks) {
    memcpy(s->h, H0, sizeof s->h);
    s->length = 0;
    s->used = 0;
    s->blocks = blocks;
}

void sha256_start(sha256_state* s) {
    sha256_start_with(s, sha256_blocks_of(sha256_best_engine()));
}

void sha256_add(sha256_state* s, const unsigned char* bytes, size_t count) {
    // Nothing to add may come with no buffer at all, which memcpy must not see.
    if (count == 0) return;
    s->length += count;
    // Top up a partial block first, so that whole blocks can be read in place.
    if (s->used != 0) {
        const size_t room = BLOCK - s->used;
        const size_t take = count < room ? count : room;
        memcpy(s->block + s->used, bytes, take);
        s->used += static_cast<uint32_t>(take);
        bytes += take;
        count -= take;
        if (s->used < BLOCK) return;
        s->blocks(s->h, s->block, 1);
        s->used = 0;
    }
    // Every whole block in one call, so that an engine loads and stores the hash once.
    const size_t whole = count / BLOCK;
    s->blocks(s->h, bytes, whole);
    bytes += whole * BLOCK;
    count -= whole * BLOCK;
    if (count != 0) memcpy(s->block, bytes, count);
    s->used = static_cast<uint32_t>(count);
}

void sha256_finish(sha256_state* s, unsigned char (&digest)[SHA256_SIZE]) {
    const uint64_t bits = s->length * 8;
    s->block[s->used++] = 0x80;
    // No room left for the length: pad this block out and start another.
    if (s->used > LENGTH_AT) {
        memset(s->block + s->used, 0, BLOCK - s->used);
        s->blocks(s->h, s->block, 1);
        s->used = 0;
    }
    memset(s->block + s->used, 0, LENGTH_AT - s->used);
    store_be(static_cast<uint32_t>(bits >> 32), s->block + LENGTH_AT);
    store_be(static_cast<uint32_t>(bits), s->block + LENGTH_AT + 4);
    s->blocks(s->h, s->block, 1);
    for (size_t i = 0; i < 8; ++i) store_be(s->h[i], digest + 4 * i);
}

void sha256_hex(const unsigned char (&digest)[SHA256_SIZE], char (&out)[2 * SHA256_SIZE + 1]) {
    static const char DIGITS[] = "0123456789abcdef";
    for (size_t i = 0; i < SHA256_SIZE; ++i) {
        out[2 * i] = DIGITS[digest[i] >> 4];
        out[2 * i + 1] = DIGITS[digest[i] & 0x0f];
    }
    out[2 * SHA256_SIZE] = '\0';
}

}  // namespace vcheck
