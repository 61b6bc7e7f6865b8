// The one loop that fills a buffer from a file, for the check's heads, the
// copy, the comparison and --read.
#include "file_read.h"

namespace vcheck {

int32_t read_until_full(file_handle file, unsigned char* buffer, int32_t count,
                        system_error* error) {
    *error = 0;
    int32_t got = 0;
    while (got < count) {
        const int32_t n = read_some(file, buffer + got, count - got, error);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

int32_t read_head(file_handle file, unsigned char* buffer, int32_t capacity) {
    // Once the size seen at open is read, a further read would only find the
    // end; a size of 0 may be a file whose size is not known, so it is read.
    const int32_t want =
        file.size > 0 && file.size < capacity ? static_cast<int32_t>(file.size) : capacity;
    system_error error = 0;
    return read_until_full(file, buffer, want, &error);
}

}  // namespace vcheck
