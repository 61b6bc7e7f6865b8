// The text version record of the version file.
#include <string.h>

#include "version_record.h"

namespace vcheck {

namespace {

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Start of the first separator in text[pos, end), or end when there is none.
int32_t find_separator(const unsigned char* text, int32_t pos, int32_t end) {
    for (; pos + 1 < end; ++pos) {
        if (text[pos] == FIELD_SEPARATOR[0] && text[pos + 1] == FIELD_SEPARATOR[1]) return pos;
    }
    return end;
}

// Decimal number at text[pos, end): white space, a sign, digits; 0 if none,
// and then *digitless is set.
int32_t read_number(const unsigned char* text, int32_t pos, int32_t end, bool* digitless) {
    while (pos < end && is_space(text[pos])) ++pos;
    bool negative = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Unsigned arithmetic wraps modulo 2^32 as the format wants.
    uint32_t value = 0;
    *digitless = pos == end || !is_digit(text[pos]);
    for (; pos < end && is_digit(text[pos]); ++pos)
        value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
    return to_signed(negative ? 0u - value : value);
}

}  // namespace

bool read_version_file_record(const unsigned char* head, int32_t count, version_triple* out,
                              record_reading* reading) {
    const int32_t at = locate_marker(head, count, reading);
    if (at < 0) return false;
    const int32_t start = at + MARKER_SIZE;
    // The text ends at its first NUL byte or at the end of the bytes read.
    const void* nul = memchr(head + start, 0, static_cast<size_t>(count - start));
    const int32_t end =
        nul ? static_cast<int32_t>(static_cast<const unsigned char*>(nul) - head) : count;
    int32_t* fields[] = {&out->major, &out->minor, &out->revision};
    field_gaps found{0, 0};
    int32_t pos = start;
    for (unsigned i = 0; i < 3; ++i) {
        const int32_t separator = find_separator(head, pos, end);
        if (separator == end) {
            *fields[i] = 0;
            found.no_separator |= 1u << i;
            continue;
        }
        // The next search starts right after this separator, not the number.
        pos = separator + FIELD_SEPARATOR_SIZE;
        bool digitless = false;
        *fields[i] = read_number(head, pos, end, &digitless);
        if (digitless) found.no_digits |= 1u << i;
    }
    if (reading) reading->gaps = found;
    return true;
}

}  // namespace vcheck
