#include "file_record.h"

#include <string.h>

#include "file/file_read.h"

namespace vcheck {

namespace {

// Bytes read at a time past the head.
constexpr int32_t SCAN_BLOCK = 65536;
// The end of one block kept before the next, so that a marker across two is seen.
constexpr int32_t CARRY = MARKER_SIZE - 1;

// The first marker in the file from the head's last bytes on, reading on
// from where the head ended; -1 when none, or when a read fails.
int64_t find_later_marker(file_handle file, const unsigned char* head, int32_t count) {
    unsigned char buffer[CARRY + SCAN_BLOCK];
    int32_t kept = count < CARRY ? count : CARRY;
    memcpy(buffer, head + count - kept, static_cast<size_t>(kept));
    int64_t offset = count - kept;  // of buffer[0] in the file
    system_error error = 0;
    for (;;) {
        const int32_t n = read_until_full(file, buffer + kept, SCAN_BLOCK, &error);
        const int32_t total = kept + n;
        const int32_t at = find_whole_marker(buffer, total);
        if (at >= 0) return offset + at;
        // The end, or a read that failed: no marker further on that can be seen.
        if (n < SCAN_BLOCK) return -1;
        kept = total < CARRY ? total : CARRY;
        memmove(buffer, buffer + total - kept, static_cast<size_t>(kept));
        offset += total - kept;
    }
}

// A record not read yet.
void no_record(file_record* out) {
    *out = file_record{false, false, version_triple{}, NOT_READ, -1, module_identity{},
                       open_failure{open_fault::refused, 0}};
}

// A record not read yet; the file opened when it can be.
template <typename Char>
bool open_record(const Char* path, file_record* out, file_handle* file) {
    no_record(out);
    out->opened = path != nullptr && open_existing_file(path, file, &out->why);
    return out->opened;
}

// The open module's record, and its size and digest over every byte.
void read_whole(file_handle file, file_record* out, module_identity* whole) {
    unsigned char block[SCAN_BLOCK];
    const int32_t count = read_head(file, block, HEAD_SIZE);
    out->seen = read_module_record(block, count, &out->version, &out->reading);
    sha256_state hash;
    sha256_start(&hash);
    sha256_add(&hash, block, static_cast<size_t>(count));
    int64_t size = count;
    system_error error = 0;
    for (int32_t n = SCAN_BLOCK; n == SCAN_BLOCK && error == 0;) {
        n = read_until_full(file, block, SCAN_BLOCK, &error);
        sha256_add(&hash, block, static_cast<size_t>(n));
        size += n;
    }
    close_file(file);
    sha256_finish(&hash, whole->sha256);
    whole->sized = whole->hashed = error == 0;
    whole->size = size;
}

}  // namespace

template <typename Char>
void read_file_record(const Char* path, record_kind kind, bool look_further, file_record* out) {
    file_handle file{};
    if (!open_record(path, out, &file)) return;
    unsigned char head[HEAD_SIZE];
    const int32_t count = read_head(file, head, HEAD_SIZE);
    if (kind == record_kind::module) {
        out->seen = read_module_record(head, count, &out->version, &out->reading);
    } else {
        out->seen = read_version_file_record(head, count, &out->version, &out->reading);
        read_module_identity(head, count, &out->expected);
    }
    if (look_further && out->reading.search == record_search::no_marker)
        out->later_marker = find_later_marker(file, head, count);
    close_file(file);
}

template <typename Char>
void read_whole_module(const Char* path, file_record* out, module_identity* whole) {
    *whole = module_identity{};
    file_handle file{};
    if (open_record(path, out, &file)) read_whole(file, out, whole);
}

void read_installed_module(const module_folder& folder, int64_t expected, file_record* out,
                           module_identity* whole) {
    *whole = module_identity{};
    no_record(out);
    file_handle file{};
    out->opened = open_module_file(folder, &file, &out->why);
    if (!out->opened) return;
    if (expected < 0 || file.size == expected) return read_whole(file, out, whole);
    // Its head alone: the size already tells it is not the module named.
    unsigned char head[HEAD_SIZE];
    const int32_t count = read_head(file, head, HEAD_SIZE);
    out->seen = read_module_record(head, count, &out->version, &out->reading);
    close_file(file);
    whole->sized = true;
    whole->size = file.size;
}

template void read_file_record(const char*, record_kind, bool, file_record*);
template void read_whole_module(const char*, file_record*, module_identity*);
#ifdef _WIN32
template void read_file_record(const wchar_t*, record_kind, bool, file_record*);
template void read_whole_module(const wchar_t*, file_record*, module_identity*);
#endif

}  // namespace vcheck
