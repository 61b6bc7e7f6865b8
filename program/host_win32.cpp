// Windows side of the program's host interface, on UTF-16 paths throughout.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "host.h"

namespace program {

char preferred_separator() {
    return '\\';
}

bool ends_with_separator(const wchar_t* prefix) {
    const size_t length = wcslen(prefix);
    // "C:" names the current folder of a drive; a separator would change it.
    return length > 0 && (prefix[length - 1] == L'\\' || prefix[length - 1] == L'/' ||
                          prefix[length - 1] == L':');
}

void use_binary_stdout() {
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace program
