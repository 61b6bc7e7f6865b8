#include "line.h"

#include <stdio.h>

namespace words {

// Cut, as a path is, between characters; a cut piece fills the line.
void line::add(const char* text) {
    if (used + 1 >= size) return;
    path_text(text, out + used, size - used);
    const size_t n = strlen(out + used);
    used = text[n] == '\0' ? used + n : size;
}

void line::add_count(const char* before, int64_t count) {
    add(before);
    char digits[24];
    snprintf(digits, sizeof digits, "%lld", static_cast<long long>(count));
    add(digits);
}

void line::add_version(const vcheck::version_triple& v) {
    char text[48];
    snprintf(text, sizeof text, "%ld.%ld.%ld", long(v.major), long(v.minor), long(v.revision));
    add(text);
}

line empty_line(char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    return line{out, size, 0};
}

line line_after(char* out, size_t size) {
    return line{out, size, size > 0 ? strlen(out) : 0};
}

}  // namespace words
