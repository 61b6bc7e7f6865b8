#include "encoding_hint.h"

#include <stdio.h>

namespace program {

const char* encoding_hint(const os_char* path) {
    FILE* file = open_to_scan(path);
    if (!file) return nullptr;
    unsigned char mark[2] = {0, 0};
    const size_t n = fread(mark, 1, sizeof mark, file);
    fclose(file);
    // FF FE is UTF-16 little-endian, FE FF big-endian.
    const bool utf16 =
        n == 2 && ((mark[0] == 0xff && mark[1] == 0xfe) || (mark[0] == 0xfe && mark[1] == 0xff));
    return utf16 ? "it starts with a UTF-16 byte-order mark, so it was saved as UTF-16 "
                   "(Notepad's \"Unicode\"); save it as ANSI or UTF-8 for the check to read it"
                 : nullptr;
}

}  // namespace program
