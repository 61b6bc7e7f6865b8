// POSIX side of the program's host interface.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "host.h"

namespace program {

char preferred_separator() {
    return '/';
}

bool ends_with_separator(const char* prefix) {
    const size_t length = strlen(prefix);
    return length > 0 && prefix[length - 1] == '/';
}

bool is_folder(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void describe_unopenable(const char* path, char* out, size_t size) {
    struct stat info;
    if (stat(path, &info) != 0)
        snprintf(out, size, "%s", strerror(errno));
    else if (S_ISDIR(info.st_mode))
        snprintf(out, size, "a folder, not a file");
    else if (!S_ISREG(info.st_mode))
        snprintf(out, size, "not a regular file");
    else
        snprintf(out, size, "cannot be read");
}

void use_binary_stdout() {}

}  // namespace program
