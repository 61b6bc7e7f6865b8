/*
 * Writes a whole buffer, resuming after each short write where it stopped.
 */
#include "write_all.h"

#include <unistd.h>

bool write_all(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}
