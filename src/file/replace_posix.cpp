// Replacing a file through POSIX system calls.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "file_replace.h"
#include "path_capacity.h"

namespace vcheck {

namespace {

// How long a replace waits for another one to finish: 600 times 50 ms.
constexpr int LOCK_TRIES = 600;

// Keeps errno as the step's error; false, for the caller to return.
bool fail(system_error* error) {
    *error = static_cast<system_error>(errno);
    return false;
}

void pause_briefly() {
    const timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// The folder of path, which names a file in it: false when it has none or
// does not fit.
bool folder_of(const char* path, char (&out)[PATH_CAPACITY]) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) return false;
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof out) return false;
    memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

// The folder that holds path synced, so that a rename in it lasts.
void sync_folder_of(const char* path) {
    char folder[PATH_CAPACITY];
    if (!folder_of(path, folder)) return;
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

int32_t read_some(file_handle file, unsigned char* buffer, int32_t capacity, system_error* error) {
    ssize_t n;
    do {
        n = read(static_cast<int>(file.value), buffer, static_cast<size_t>(capacity));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail(error);
        return -1;
    }
    return static_cast<int32_t>(n);
}

bool create_new_file(const char* path, file_handle* out, system_error* error) {
    // O_EXCL with O_CREAT never follows a link, dangling or not; O_NOFOLLOW says so twice.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd;
    do {
        fd = open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(error);
    out->value = fd;
    out->size = 0;
    return true;
}

bool write_block(file_handle file, const unsigned char* bytes, int32_t count, system_error* error) {
    const int fd = static_cast<int>(file.value);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error);
        // A write that takes nothing would loop for ever: the volume is full.
        if (n == 0) {
            *error = ENOSPC;
            return false;
        }
        done += static_cast<int32_t>(n);
    }
    return true;
}

bool flush_file(file_handle file, system_error* error) {
    int result;
    do {
        result = fsync(static_cast<int>(file.value));
    } while (result != 0 && errno == EINTR);
    return result == 0 || fail(error);
}

int64_t file_size(file_handle file, system_error* error) {
    struct stat info;
    if (fstat(static_cast<int>(file.value), &info) != 0) {
        fail(error);
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

bool remove_file(const char* path) {
    return unlink(path) == 0;
}

bool rename_over(const char* from, const char* to, system_error* error) {
    if (rename(from, to) != 0) return fail(error);
    sync_folder_of(to);
    return true;
}

bool make_folders(const char* folder, system_error* error) {
    char path[PATH_CAPACITY];
    const size_t length = strlen(folder);
    if (length >= sizeof path) {
        *error = ENAMETOOLONG;
        return false;
    }
    memcpy(path, folder, length + 1);
    // Each folder from the top, the last one included; one that stands is kept.
    for (size_t i = 1; i <= length; ++i) {
        if (path[i] != '/' && path[i] != '\0') continue;
        if (path[i - 1] == '/') continue;
        const char kept = path[i];
        path[i] = '\0';
        const bool made = mkdir(path, 0777) == 0 || errno == EEXIST;
        path[i] = kept;
        if (!made) return fail(error);
    }
    struct stat info;
    if (stat(folder, &info) != 0) return fail(error);
    if (S_ISDIR(info.st_mode)) return true;
    *error = ENOTDIR;
    return false;
}

bool lock_module(const char* module_path, file_handle* lock, system_error* error) {
    // The module's folder itself is locked: no lock file is ever left behind.
    char folder[PATH_CAPACITY];
    if (!folder_of(module_path, folder)) {
        *error = ENOENT;
        return false;
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(error);
    for (int attempt = 0; attempt < LOCK_TRIES; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock->value = fd;
            lock->size = -1;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        pause_briefly();
    }
    fail(error);
    close(fd);
    return false;
}

void unlock_module(file_handle lock) {
    // Closing the folder releases its lock.
    close(static_cast<int>(lock.value));
}

system_error last_system_error() {
    return static_cast<system_error>(errno);
}

void clear_system_error() {
    errno = 0;
}

bool name_taken(system_error error) {
    return error == EEXIST;
}

uint32_t process_token() {
    return static_cast<uint32_t>(getpid());
}

uint32_t clock_token() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec);
}

}  // namespace vcheck
