#include "file_record.h"

#include <string.h>

#include "file/file_io.h"
#include "file/file_replace.h"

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
        const int32_t n = read_some(file, buffer + kept, SCAN_BLOCK, &error);
        if (n <= 0) return -1;
        const int32_t total = kept + n;
        const int32_t at = find_whole_marker(buffer, total);
        if (at >= 0) return offset + at;
        kept = total < CARRY ? total : CARRY;
        memmove(buffer, buffer + total - kept, static_cast<size_t>(kept));
        offset += total - kept;
    }
}

}  // namespace

template <typename Char>
void read_file_record(const Char* path, record_kind kind, bool look_further, file_record* out) {
    *out = file_record{false, false, version_triple{}, NOT_READ, -1};
    file_handle file{};
    if (path == nullptr || !open_existing_file(path, &file)) return;
    out->opened = true;
    unsigned char head[HEAD_SIZE];
    const int32_t count = read_head(file, head, HEAD_SIZE);
    out->seen = kind == record_kind::module
                    ? read_module_record(head, count, &out->version, &out->reading)
                    : read_version_file_record(head, count, &out->version, &out->reading);
    if (look_further && out->reading.sight == record_sight::no_marker)
        out->later_marker = find_later_marker(file, head, count);
    close_file(file);
}

template void read_file_record(const char*, record_kind, bool, file_record*);
#ifdef _WIN32
template void read_file_record(const wchar_t*, record_kind, bool, file_record*);
#endif

}  // namespace vcheck
