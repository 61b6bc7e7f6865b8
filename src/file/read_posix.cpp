// The file layer's reading through POSIX system calls.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_read.h"

namespace vcheck {

namespace {

int fd_of(file_handle file) {
    return static_cast<int>(file.value);
}

bool failed(open_failure* why, open_fault fault, int error) {
    if (why != nullptr) *why = open_failure{fault, static_cast<system_error>(error)};
    return false;
}

// What opened and cannot be read as a file: closed, and said why.
bool not_readable(int fd, open_fault fault, open_failure* why) {
    const int error = fault == open_fault::refused ? errno : 0;
    close(fd);
    return failed(why, fault, error);
}

}  // namespace

bool open_existing_file(const char* path, file_handle* out, open_failure* why) {
    // Non-blocking, so that opening a FIFO can never hang the call.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd;
    do {
        fd = open(path, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(why, open_fault::refused, errno);
    struct stat info;
    if (fstat(fd, &info) != 0) return not_readable(fd, open_fault::refused, why);
    if (S_ISDIR(info.st_mode)) return not_readable(fd, open_fault::folder, why);
    if (!S_ISREG(info.st_mode)) return not_readable(fd, open_fault::not_a_file, why);
    out->value = fd;
    out->size = static_cast<int64_t>(info.st_size);
    return true;
}

int32_t read_some(file_handle file, unsigned char* buffer, int32_t capacity, system_error* error) {
    ssize_t n;
    do {
        n = read(fd_of(file), buffer, static_cast<size_t>(capacity));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *error = static_cast<system_error>(errno);
        return -1;
    }
    return static_cast<int32_t>(n);
}

bool rewind_file(file_handle file, system_error* error) {
    if (lseek(fd_of(file), 0, SEEK_SET) == 0) return true;
    *error = static_cast<system_error>(errno);
    return false;
}

int64_t file_size(file_handle file, system_error* error) {
    struct stat info;
    if (fstat(fd_of(file), &info) == 0) return static_cast<int64_t>(info.st_size);
    *error = static_cast<system_error>(errno);
    return -1;
}

void close_file(file_handle file) {
    close(fd_of(file));
}

bool is_folder(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool name_missing(system_error error) {
    return error == ENOENT || error == ENOTDIR;
}

}  // namespace vcheck
