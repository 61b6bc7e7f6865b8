// File access through POSIX system calls.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"

namespace vcheck {

bool open_existing_file(const char* path, file_handle* out) {
    // Non-blocking, so that opening a FIFO can never hang the call.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd;
    do {
        fd = open(path, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    out->value = fd;
    out->size = static_cast<int64_t>(info.st_size);
    return true;
}

int32_t read_head(file_handle file, unsigned char* buffer, int32_t capacity) {
    const int fd = static_cast<int>(file.value);
    // Once the size seen at open is read, a further read would only find the
    // end; a size of 0 may be a file whose size is not known, so it is read.
    const int32_t want =
        file.size > 0 && file.size < capacity ? static_cast<int32_t>(file.size) : capacity;
    int32_t got = 0;
    while (got < want) {
        const ssize_t n = read(fd, buffer + got, static_cast<size_t>(capacity - got));
        if (n < 0 && errno == EINTR) continue;
        // End of file or a failed read: keep what was delivered.
        if (n <= 0) break;
        got += static_cast<int32_t>(n);
    }
    return got;
}

void close_file(file_handle file) {
    close(static_cast<int>(file.value));
}

}  // namespace vcheck
