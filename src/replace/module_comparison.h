// An installed module of the shipped version compared with the module the
// media names: whole, torn by an interrupted copy (the shipped module's first
// bytes, alone or then zeros up to its size), or rebuilt under the same
// version. Read only when the versions are equal; the check reads heads alone.
#ifndef VCHECK_MODULE_COMPARISON_H
#define VCHECK_MODULE_COMPARISON_H

#include <stdint.h>

#include "check/module_identity.h"
#include "file/file_write.h"

namespace vcheck {

// The comparison's verdict on the installed module.
enum class module_verdict {
    not_compared,  // the versions differ, or nothing to compare it with
    whole,    // the shipped module, or the size and digest its version file gives
    torn,     // what an interrupted copy leaves: replaced whole
    rebuilt,  // differs in any other way: kept
    unread,   // reading it whole failed
};

struct comparison_result {
    module_verdict verdict;
    int64_t size;          // the installed module's bytes
    int64_t shipped_size;  // the shipped module's, or -1 when its bytes were not at hand
    // Torn: the bytes that are the shipped module's first; zeros follow
    // them when zero_tail, up to the shipped size.
    int64_t agrees_for;
    bool zero_tail;
    bool by_digest;  // whole by the version file's size and SHA-256
    system_error error;
};

// What an equal module is compared with: the shipped bytes alone, where
// every one of them is at hand, or also the version file's size and digest,
// where they may not all come; only the latter hashes the installed module.
enum class compare_with { shipped_bytes, shipped_or_digest };

// Bytes of each module compared at a time.
constexpr int32_t COMPARE_BLOCK = 32768;

// The installed module read beside the shipped one, which comes in pieces.
struct module_comparison {
    file_handle installed;
    bool opened;
    bool failed;           // a read of the installed module failed
    system_error error;
    module_identity expected; // the version file's size and digest, which it is compared with too
    bool hashing;          // the installed module is hashed against expected's digest
    sha256_state hash;     // of the installed module's bytes so far, where hashing
    int64_t compared;      // shipped bytes compared with it so far
    int64_t size;          // installed bytes read so far
    int64_t differs_at;    // the first byte where they differ, or -1
    bool zeros_since;      // every installed byte from differs_at on is 0
    unsigned char block[COMPARE_BLOCK];
};

// Opens the installed module through its folder, to be compared with the
// shipped bytes and, as how says, with the size and digest that the version
// file names; false, with error, when it will not open.
bool start_comparison(const module_folder& folder, const module_identity& expected,
                      compare_with how, module_comparison* c);

// The next count bytes of the shipped module, in order.
void compare_shipped(module_comparison* c, const unsigned char* shipped, int64_t count);

// After the shipped module's last byte, or with none given when its bytes
// are not at hand (shipped_at_hand false): reads the rest of the installed module,
// closes it and gives its verdict against them and the version file's expected.
// No further than one byte past the shipped size, or past the size that
// expected gives: a longer module is rebuilt, told by its size alone.
void finish_comparison(module_comparison* c, bool shipped_at_hand, comparison_result* out);

}  // namespace vcheck

#endif
