#include "module_identity.h"

#include <string.h>

namespace vcheck {

namespace {

constexpr char SIZE_FIELD[] = "size::";
constexpr char SHA256_FIELD[] = "sha256::";

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool ends_line(unsigned char c) {
    return c == '\n' || c == '\r';
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where the record's third number ends, read as the check reads it (each
// separator searched from just after the one before); -1 without three.
int32_t numbers_end(const unsigned char* text, int32_t length) {
    int32_t pos = 0;
    for (int field = 0; field < 3; ++field) {
        while (pos + 1 < length && !(text[pos] == ':' && text[pos + 1] == ':')) ++pos;
        if (pos + 1 >= length) return -1;
        pos += 2;
    }
    while (pos < length && is_space(text[pos])) ++pos;
    if (pos < length && (text[pos] == '+' || text[pos] == '-')) ++pos;
    while (pos < length && is_digit(text[pos])) ++pos;
    return pos;
}

// Whole decimal digits, at least one, that fit in 63 bits.
bool read_size(const unsigned char* text, int32_t length, int64_t* out) {
    int64_t value = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (!is_digit(text[i])) return false;
        const int digit = text[i] - '0';
        if (value > (INT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return length > 0;
}

// Exactly 64 hex digits.
bool read_digest(const unsigned char* text, int32_t length, unsigned char (&out)[SHA256_SIZE]) {
    constexpr int32_t DIGITS = 2 * static_cast<int32_t>(SHA256_SIZE);
    if (length != DIGITS) return false;
    for (int32_t i = 0; i < DIGITS; i += 2) {
        const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

bool starts_with(const unsigned char* word, int32_t length, const char (&key)[7]) {
    return length >= 6 && memcmp(word, key, 6) == 0;
}

bool starts_with(const unsigned char* word, int32_t length, const char (&key)[9]) {
    return length >= 8 && memcmp(word, key, 8) == 0;
}

bool fault(module_identity* out, identity_fault why, const char* field) {
    out->fault = why;
    out->faulty_field = field;
    return false;
}

// One word of the line: a field read into out, or any other word passed
// over; false on a malformed or repeated field.
bool read_word(const unsigned char* word, int32_t length, module_identity* out) {
    if (starts_with(word, length, SIZE_FIELD)) {
        if (out->sized) return fault(out, identity_fault::repeated, SIZE_FIELD);
        const int32_t at = sizeof SIZE_FIELD - 1;
        out->sized = read_size(word + at, length - at, &out->size);
        return out->sized || fault(out, identity_fault::malformed, SIZE_FIELD);
    }
    if (starts_with(word, length, SHA256_FIELD)) {
        if (out->hashed) return fault(out, identity_fault::repeated, SHA256_FIELD);
        const int32_t at = sizeof SHA256_FIELD - 1;
        out->hashed = read_digest(word + at, length - at, out->sha256);
        return out->hashed || fault(out, identity_fault::malformed, SHA256_FIELD);
    }
    return true;
}

// The words of text[pos, end) that a space starts; one run into the number is no word.
void read_words(const unsigned char* text, int32_t pos, int32_t end, module_identity* out) {
    bool after_space = false;
    while (pos < end) {
        if (is_space(text[pos])) {
            after_space = true;
            ++pos;
            continue;
        }
        int32_t stop = pos;
        while (stop < end && !is_space(text[stop])) ++stop;
        if (after_space && !read_word(text + pos, stop - pos, out)) {
            out->sized = out->hashed = false;
            return;
        }
        pos = stop;
    }
}

}  // namespace

void read_module_identity(const unsigned char* head, int32_t count, module_identity* out) {
    *out = module_identity{};
    const int32_t at = find_marker(head, count, VERSION_MARKER);
    if (at < 0) return;
    const unsigned char* text = head + at + MARKER_SIZE;
    const int32_t rest = count - at - MARKER_SIZE;
    const void* nul = memchr(text, 0, static_cast<size_t>(rest));
    const int32_t length = nul ? static_cast<int32_t>(static_cast<const unsigned char*>(nul) - text)
                               : rest;
    const int32_t from = numbers_end(text, length);
    if (from < 0) return;
    int32_t line_end = from;
    while (line_end < length && !ends_line(text[line_end])) ++line_end;
    read_words(text, from, line_end, out);
}

}  // namespace vcheck
