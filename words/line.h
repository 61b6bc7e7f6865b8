// Text added piece by piece into a fixed buffer, cut to fit and always
// terminated: the one way every host's words are put together.
#ifndef VCHECK_WORDS_LINE_H
#define VCHECK_WORDS_LINE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "check_words.h"

namespace words {

struct line {
    char* out;
    size_t size;
    size_t used;

    void add(const char* text);

    // A path as path_text gives it: 8-bit or UTF-16, as the caller holds it.
    // Where it may have been cut (less room left than a character takes),
    // the line is full: nothing follows a cut piece.
    template <typename Char>
    void add_path(const Char* path) {
        if (used + 1 >= size) return;
        const size_t room = size - used;
        path_text(path, out + used, room);
        const size_t n = strlen(out + used);
        used = n + 4 < room ? used + n : size;
    }

    // before, then the count in digits.
    void add_count(const char* before, int64_t count);

    // "4.3.0".
    void add_version(const vcheck::version_triple& v);
};

// A line that starts out empty.
line empty_line(char* out, size_t size);

// A line that goes on after the text out already holds.
line line_after(char* out, size_t size);

}  // namespace words

#endif
