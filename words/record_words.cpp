#include "record_words.h"

#include <stdio.h>

#include "line.h"

namespace words {

namespace {

using vcheck::record_search;

const char UTF16_HINT[] =
    "it starts with a UTF-16 byte-order mark, so it was saved as UTF-16 "
    "(Notepad's \"Unicode\"); save it as ANSI or UTF-8 for the check to read it";

// Where the marker the check does not see stands, or "" when it stands nowhere.
void misplaced_marker(const vcheck::record_reading& r, char* out, size_t size) {
    out[0] = '\0';
    if (r.search == record_search::marker_at_end)
        snprintf(out, size, "the marker at byte %ld ends on the last byte read",
                 long(r.marker_at));
    else if (r.search == record_search::record_cut)
        snprintf(out, size, "the record at byte %ld is cut short by the end of the bytes read",
                 long(r.marker_at));
}

}  // namespace

void seen_record(const vcheck::version_triple& v, const vcheck::record_reading& r, char* out,
                 size_t size) {
    line l = empty_line(out, size);
    l.add("version ");
    l.add_version(v);
    l.add_count(", marker at byte ", r.marker_at);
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
        l.add(gap);
    }
}

void unseen_record(const vcheck::record_reading& r, int64_t later_marker, char* out, size_t size) {
    misplaced_marker(r, out, size);
    if (out[0] != '\0') return;
    line l = empty_line(out, size);
    l.add_count("no marker in the first ", vcheck::HEAD_SIZE);
    l.add(" bytes");
    if (later_marker >= 0) {
        l.add_count("; one at byte ", later_marker);
        l.add(", not wholly within them");
    }
    if (r.utf16_mark) {
        l.add("; ");
        l.add(UTF16_HINT);
    }
}

void unseen_hint(const vcheck::record_reading& r, char* out, size_t size) {
    char where[RECORD_WORDS_CAPACITY];
    misplaced_marker(r, where, sizeof where);
    const char* hint = where[0] != '\0' ? where : r.utf16_mark ? UTF16_HINT : nullptr;
    out[0] = '\0';
    if (hint && r.search != record_search::found && r.search != record_search::not_read)
        snprintf(out, size, "; %s", hint);
}

}  // namespace words
