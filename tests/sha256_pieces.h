// The SHA-256 tests' shared pieces: a string's bytes, a digest in hex, and a
// message's digest fed in pieces.
#ifndef VCHECK_TESTS_SHA256_PIECES_H
#define VCHECK_TESTS_SHA256_PIECES_H

#include <string>

#include "sha256/sha256.h"
#include "sha256/sha256_blocks.h"

namespace sha256_pieces {

inline const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

inline std::string hex_of(const unsigned char (&digest)[vcheck::SHA256_SIZE]) {
    char out[2 * vcheck::SHA256_SIZE + 1];
    vcheck::sha256_hex(digest, out);
    return out;
}

// The message's digest in pieces of at most piece bytes, by the block
// function given, or by sha256_start's choice where none is.
inline std::string digest_in_pieces(const std::string& message, size_t piece,
                                    vcheck::sha256_blocks_fn blocks = nullptr) {
    vcheck::sha256_state s;
    if (blocks != nullptr) {
        vcheck::sha256_start_with(&s, blocks);
    } else {
        vcheck::sha256_start(&s);
    }
    for (size_t at = 0; at < message.size(); at += piece) {
        const size_t left = message.size() - at;
        vcheck::sha256_add(&s, bytes(message) + at, left < piece ? left : piece);
    }
    unsigned char digest[vcheck::SHA256_SIZE];
    vcheck::sha256_finish(&s, digest);
    return hex_of(digest);
}

}  // namespace sha256_pieces

#endif
