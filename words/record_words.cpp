#include "record_words.h"

#include <stdio.h>
#include <string.h>

namespace words {

namespace {

using vcheck::record_sight;

const char UTF16_HINT[] =
    "it starts with a UTF-16 byte-order mark, so it was saved as UTF-16 "
    "(Notepad's \"Unicode\"); save it as ANSI or UTF-8 for the check to read it";

// text added at out's end, cut to fit size.
void add(char* out, size_t size, const char* text) {
    const size_t n = strlen(out);
    if (n + 1 < size) snprintf(out + n, size - n, "%s", text);
}

// Where the marker the check does not see stands, or "" when it stands nowhere.
void misplaced_marker(const vcheck::record_reading& r, char* out, size_t size) {
    out[0] = '\0';
    if (r.sight == record_sight::marker_at_end)
        snprintf(out, size, "the marker at byte %ld ends on the last byte read",
                 long(r.marker_at));
    else if (r.sight == record_sight::record_cut)
        snprintf(out, size, "the record at byte %ld is cut short by the end of the bytes read",
                 long(r.marker_at));
}

}  // namespace

void seen_record(const vcheck::version_triple& v, const vcheck::record_reading& r, char* out,
                 size_t size) {
    snprintf(out, size, "version %ld.%ld.%ld, marker at byte %ld", long(v.major), long(v.minor),
             long(v.revision), long(r.marker_at));
    static const char* const names[] = {"major", "minor", "revision"};
    const char* const separator = vcheck::FIELD_SEPARATOR;
    for (unsigned i = 0; i < 3; ++i) {
        char gap[64];
        gap[0] = '\0';
        if (r.gaps.no_separator & (1u << i))
            snprintf(gap, sizeof gap, "; %s: no \"%s\", read as 0", names[i], separator);
        else if (r.gaps.no_digits & (1u << i))
            snprintf(gap, sizeof gap, "; %s: no digit after \"%s\", read as 0", names[i],
                     separator);
        add(out, size, gap);
    }
}

void unseen_record(const vcheck::record_reading& r, int64_t later_marker, char* out, size_t size) {
    misplaced_marker(r, out, size);
    if (out[0] != '\0') return;
    snprintf(out, size, "no marker in the first %d bytes", int(vcheck::HEAD_SIZE));
    if (later_marker >= 0) {
        char later[64];
        snprintf(later, sizeof later, "; one at byte %lld, not wholly within them",
                 static_cast<long long>(later_marker));
        add(out, size, later);
    }
    if (r.utf16_mark) {
        add(out, size, "; ");
        add(out, size, UTF16_HINT);
    }
}

void unseen_hint(const vcheck::record_reading& r, char* out, size_t size) {
    char where[RECORD_WORDS_CAPACITY];
    misplaced_marker(r, where, sizeof where);
    const char* hint = where[0] != '\0' ? where : r.utf16_mark ? UTF16_HINT : nullptr;
    out[0] = '\0';
    if (hint && r.sight != record_sight::seen && r.sight != record_sight::not_read)
        snprintf(out, size, "; %s", hint);
}

}  // namespace words
