// POSIX side of the program's host interface.
#include <string.h>

#include "host.h"

namespace program {

char preferred_separator() {
    return '/';
}

bool ends_with_separator(const char* prefix) {
    const size_t length = strlen(prefix);
    return length > 0 && prefix[length - 1] == '/';
}

void use_binary_stdout() {}

}  // namespace program
