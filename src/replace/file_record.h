// One file's record read as the check reads it, opening the file once: for
// --read and for the replace, which hold a single file to its record.
#ifndef VCHECK_FILE_RECORD_H
#define VCHECK_FILE_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "check/module_identity.h"
#include "check/version_record.h"
#include "file/file_write.h"

namespace vcheck {

enum class record_kind { module, version_file };

struct file_record {
    bool opened;             // an existing regular file that could be opened
    bool seen;               // version holds the record the check reads
    version_triple version;  // zero unless seen
    record_reading reading;  // how the head was read
    // Asked for and with no marker in the head: where the first marker
    // starts, across the head's end or past it; otherwise -1.
    int64_t later_marker;
    // Version files: the module's size and digest that the record names.
    module_identity expected;
    open_failure why;  // why it did not open, unless opened
};

// For char, and on Windows for wchar_t.
template <typename Char>
void read_file_record(const Char* path, record_kind kind, bool look_further, file_record* out);

// A module's record as read_file_record reads it, and its size and digest
// over every byte (hashed false when a read failed), through the same open.
template <typename Char>
void read_whole_module(const Char* path, file_record* out, module_identity* whole);

// The same for the installed module, opened through its folder; where it has
// other than expected bytes (expected not -1), its size alone is told
// (hashed false), without reading it.
void read_installed_module(const module_folder& folder, int64_t expected, file_record* out,
                           module_identity* whole);

}  // namespace vcheck

#endif
