// The marker search, shared by both record readers.
#include <string.h>

#include "version_record.h"

namespace vcheck {

namespace {

// False first-byte hits that memchr jumps to before memmem takes over.
constexpr int DENSE_FALSE_HITS = 16;

// Length of the marker when a match can fit in block[0, count), else 0.
size_t searchable_length(const unsigned char* block, int32_t count, const char* marker) {
    if (block == nullptr || marker == nullptr) return 0;
    const size_t len = strlen(marker);
    // The last start is count - len - MARKER_TRAILING_BYTES.
    return count > 0 && static_cast<size_t>(count) >= len + MARKER_TRAILING_BYTES ? len : 0;
}

}  // namespace

int32_t find_marker(const unsigned char* block, int32_t count, const char* marker) {
    const size_t len = searchable_length(block, count, marker);
    if (len == 0) return -1;
    const size_t last = static_cast<size_t>(count) - len - MARKER_TRAILING_BYTES;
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

}  // namespace vcheck
