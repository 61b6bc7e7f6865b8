// The marker search, shared by both record readers.
#include <string.h>

#include "version_record.h"

namespace vcheck {

namespace {

// False first-byte hits that memchr jumps to before memmem takes over.
constexpr int DENSE_FALSE_HITS = 16;

// Length of the marker when a match can fit in block[0, count), else 0.
template <int32_t TRAILING>
size_t searchable_length(const unsigned char* block, int32_t count, const char* marker) {
    if (block == nullptr || marker == nullptr) return 0;
    const size_t len = strlen(marker);
    // The last start is count - len - TRAILING.
    return count > 0 && static_cast<size_t>(count) >= len + TRAILING ? len : 0;
}

// The first match with TRAILING bytes after it, or -1.
template <int32_t TRAILING>
int32_t search(const unsigned char* block, int32_t count, const char* marker) {
    const size_t len = searchable_length<TRAILING>(block, count, marker);
    if (len == 0) return -1;
    const size_t last = static_cast<size_t>(count) - len - TRAILING;
    const unsigned char first = static_cast<unsigned char>(marker[0]);
    size_t pos = 0;
    for (int false_hits = 0; pos <= last; ++false_hits) {
#ifdef VCHECK_HAVE_MEMMEM
        // A block dense with the first byte goes to memmem, whose cost does not
        // grow with the hits; it sees all but the trailing bytes a match needs.
        if (false_hits == DENSE_FALSE_HITS) {
            const void* found = memmem(block + pos, last + len - pos, marker, len);
            return found ? static_cast<int32_t>(static_cast<const unsigned char*>(found) - block)
                         : -1;
        }
#endif
        // Jump to the next first-byte hit, never past the last start.
        const void* hit = memchr(block + pos, first, last - pos + 1);
        if (hit == nullptr) return -1;
        pos = static_cast<size_t>(static_cast<const unsigned char*>(hit) - block);
        if (memcmp(block + pos, marker, len) == 0) return static_cast<int32_t>(pos);
        ++pos;
    }
    return -1;
}

// FF FE is UTF-16 little-endian, FE FF big-endian.
bool opens_with_utf16_mark(const unsigned char* head, int32_t count) {
    return head != nullptr && count >= 2 &&
           ((head[0] == 0xff && head[1] == 0xfe) || (head[0] == 0xfe && head[1] == 0xff));
}

}  // namespace

int32_t find_marker(const unsigned char* block, int32_t count, const char* marker) {
    return search<MARKER_TRAILING_BYTES>(block, count, marker);
}

int32_t find_whole_marker(const unsigned char* block, int32_t count) {
    return search<0>(block, count, VERSION_MARKER);
}

int32_t locate_marker(const unsigned char* head, int32_t count, record_reading* reading) {
    const int32_t at = find_marker(head, count, VERSION_MARKER);
    if (reading == nullptr) return at;
    *reading = record_reading{record_search::found, at, field_gaps{0, 0},
                              opens_with_utf16_mark(head, count)};
    if (at >= 0) return at;
    reading->search = record_search::no_marker;
    // A whole marker the search left out can only start among the last bytes.
    const int32_t from = count - MARKER_SIZE - MARKER_TRAILING_BYTES + 1;
    const int32_t tail = from > 0 ? from : 0;
    const int32_t late = head != nullptr ? find_whole_marker(head + tail, count - tail) : -1;
    if (late >= 0) {
        reading->search = record_search::marker_at_end;
        reading->marker_at = tail + late;
    }
    return -1;
}

}  // namespace vcheck
