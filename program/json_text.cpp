#include "json_text.h"

#include <stddef.h>
#include <string.h>

namespace program {

namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// Length of the UTF-8 sequence at p (never past end), negated when it is
// not valid: then the length of its longest valid start, at least 1, which
// becomes one U+FFFD as Unicode's recommended practice has it.
int utf8_length(const unsigned char* p, const unsigned char* end) {
    const ptrdiff_t left = end - p;
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    // The second byte's range rules out overlong forms, surrogates and
    // values past U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    int length;
    if (in(c, 0xc2, 0xdf)) {
        length = 2;
    } else if (in(c, 0xe0, 0xef)) {
        length = 3;
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (in(c, 0xf0, 0xf4)) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= left || !in(p[i], i == 1 ? low : 0x80, i == 1 ? high : 0xbf)) return -i;
    }
    return length;
}

// JSON's short escapes; any other control character is written as \u00XX.
constexpr struct {
    unsigned char c;
    const char* escape;
} SHORT_ESCAPES[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};

void write_escaped(FILE* out, unsigned char c) {
    for (const auto& e : SHORT_ESCAPES) {
        if (e.c == c) {
            fputs(e.escape, out);
            return;
        }
    }
    fprintf(out, "\\u%04x", c);
}

}  // namespace

void write_json_string(FILE* out, const char* bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = p + strlen(bytes);
    fputc('"', out);
    while (p < end) {
        const int length = utf8_length(p, end);
        if (length < 0) {
            fputs("\xef\xbf\xbd", out);  // U+FFFD for what is not UTF-8
            p += -length;
        } else if (length == 1 && (*p < 0x20 || *p == 0x7f || *p == '"' || *p == '\\')) {
            write_escaped(out, *p++);
        } else {
            fwrite(p, 1, static_cast<size_t>(length), out);
            p += length;
        }
    }
    fputc('"', out);
}

}  // namespace program
