// POSIX side of the program's host interface.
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

void use_binary_stdout() {}

}  // namespace program
