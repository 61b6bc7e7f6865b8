#include "marker_scan.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "version_record.h"

namespace program {

int64_t find_first_marker(const os_char* path) {
    FILE* file = open_to_scan(path);
    if (!file) return -1;
    constexpr size_t CHUNK = 65536;
    constexpr size_t CARRY = vcheck::MARKER_SIZE - 1;
    char buffer[CARRY + CHUNK];
    const char* marker = vcheck::VERSION_MARKER;
    // buffer[0, kept) ends the previous chunk, so a marker across two is seen.
    size_t kept = 0;
    int64_t offset = 0;  // of buffer[0] in the file
    int64_t found = -1;
    size_t n;
    while (found < 0 && (n = fread(buffer + kept, 1, CHUNK, file)) > 0) {
        const char* end = buffer + kept + n;
        const char* at =
            std::search<const char*>(buffer, end, marker, marker + vcheck::MARKER_SIZE);
        if (at != end) found = offset + (at - buffer);
        const size_t total = kept + n;
        kept = total < CARRY ? total : CARRY;
        memmove(buffer, end - kept, kept);
        offset += static_cast<int64_t>(total - kept);
    }
    fclose(file);
    return found;
}

}  // namespace program
