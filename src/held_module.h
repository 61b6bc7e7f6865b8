// An installed module of the shipped version held to the module the media
// names: whole, torn by an interrupted copy (the shipped module's first
// bytes, alone or then zeros up to its size), or rebuilt under the same
// version. Read only when the versions are equal; the check reads heads alone.
#ifndef VCHECK_HELD_MODULE_H
#define VCHECK_HELD_MODULE_H

#include <stdint.h>

#include "file/file_write.h"
#include "module_identity.h"

namespace vcheck {

enum class held_state {
    not_compared,  // the versions differ, or nothing to compare it with
    whole,    // the shipped module, or the size and digest its version file gives
    torn,     // what an interrupted copy leaves: replaced whole
    rebuilt,  // differs in any other way: kept
    unread,   // reading it whole failed
};

struct held_module {
    held_state state;
    int64_t size;          // the installed module's bytes
    int64_t shipped_size;  // the shipped module's, or -1 when its bytes were not held
    // Torn: the bytes that are the shipped module's first; zeros follow
    // them when zero_tail, up to the shipped size.
    int64_t agrees_for;
    bool zero_tail;
    bool by_digest;  // whole by the version file's size and SHA-256
    system_error error;
};

// What an equal module is held to: the shipped bytes alone, where every one
// of them is at hand, or also the version file's size and digest, where they
// may not all come; only the latter hashes the installed module.
enum class holding { shipped_bytes, shipped_or_digest };

// Bytes of each module compared at a time.
constexpr int32_t COMPARE_BLOCK = 32768;

// The installed module read beside the shipped one, which comes in pieces.
struct module_comparison {
    file_handle installed;
    bool opened;
    bool failed;           // a read of the installed module failed
    system_error error;
    module_identity named; // the version file's size and digest, which it is held to too
    bool hashing;          // the installed module is held to named's digest
    sha256_state hash;     // of the installed module's bytes so far, where hashing
    int64_t compared;      // shipped bytes held to it so far
    int64_t size;          // installed bytes read so far
    int64_t differs_at;    // the first byte where they differ, or -1
    bool zeros_since;      // every installed byte from differs_at on is 0
    unsigned char block[COMPARE_BLOCK];
};

// Opens the installed module through its folder, to be held to the shipped
// bytes and, as how says, to the size and digest that the version file names;
// false, with error, when it will not open.
bool start_comparison(const module_folder& folder, const module_identity& named, holding how,
                      module_comparison* c);

// The next count bytes of the shipped module, in order.
void compare_shipped(module_comparison* c, const unsigned char* shipped, int64_t count);

// After the shipped module's last byte, or with none given when its bytes
// are not held (shipped_held false): reads the rest of the installed module,
// closes it and tells its state against them and the version file's named.
// No further than one byte past the shipped size, or past the size that
// named gives: a longer module is rebuilt, told by its size alone.
void finish_comparison(module_comparison* c, bool shipped_held, held_module* out);

}  // namespace vcheck

#endif
