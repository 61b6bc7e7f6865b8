#include "sha256.h"

#include <string.h>

namespace vcheck {

namespace {

constexpr size_t BLOCK = 64;
// The last block keeps 8 bytes for the message's length in bits.
constexpr size_t LENGTH_AT = BLOCK - 8;

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr uint32_t H0[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n is always 1..31 here, so neither shift is by 32 or more.
inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void store_be(uint32_t x, unsigned char* p) {
    p[0] = static_cast<unsigned char>(x >> 24);
    p[1] = static_cast<unsigned char>(x >> 16);
    p[2] = static_cast<unsigned char>(x >> 8);
    p[3] = static_cast<unsigned char>(x);
}

// The 64-word message schedule of one block.
inline void schedule(const unsigned char* block, uint32_t (&w)[64]) {
    for (int t = 0; t < 16; ++t) w[t] = load_be(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
}

// One block folded into the hash: the 64 rounds of FIPS 180-4, 6.2.2.
void compress(uint32_t (&h)[8], const unsigned char* block) {
    uint32_t w[64];
    schedule(block, w);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = hh + s1 + ch + K[t] + w[t];
        const uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + maj;
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

}  // namespace

void sha256_start(sha256_state* s) {
    memcpy(s->h, H0, sizeof s->h);
    s->length = 0;
    s->used = 0;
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
        compress(s->h, s->block);
        s->used = 0;
    }
    for (; count >= BLOCK; bytes += BLOCK, count -= BLOCK) compress(s->h, bytes);
    if (count != 0) memcpy(s->block, bytes, count);
    s->used = static_cast<uint32_t>(count);
}

void sha256_finish(sha256_state* s, unsigned char (&digest)[SHA256_SIZE]) {
    const uint64_t bits = s->length * 8;
    s->block[s->used++] = 0x80;
    // No room left for the length: pad this block out and start another.
    if (s->used > LENGTH_AT) {
        memset(s->block + s->used, 0, BLOCK - s->used);
        compress(s->h, s->block);
        s->used = 0;
    }
    memset(s->block + s->used, 0, LENGTH_AT - s->used);
    store_be(static_cast<uint32_t>(bits >> 32), s->block + LENGTH_AT);
    store_be(static_cast<uint32_t>(bits), s->block + LENGTH_AT + 4);
    compress(s->h, s->block);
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
