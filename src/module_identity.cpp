#include "module_identity.h"

#include <string.h>

namespace vcheck {

namespace {

constexpr char SIZE_FIELD[] = "size::";
constexpr char SHA256_FIELD[] = "sha256::";

// The first place of key in text[0, length), or length when it is not there.
int32_t find_text(const unsigned char* text, int32_t length, const char* key) {
    const int32_t size = static_cast<int32_t>(strlen(key));
    for (int32_t i = 0; i + size <= length; ++i) {
        if (memcmp(text + i, key, static_cast<size_t>(size)) == 0) return i;
    }
    return length;
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal digits, at least one, that fit in 63 bits.
bool read_size(const unsigned char* text, int32_t length, int64_t* out) {
    int64_t value = 0;
    int32_t i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value > (INT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return i > 0;
}

// Exactly 64 hex digits, not followed by another.
bool read_digest(const unsigned char* text, int32_t length, unsigned char (&out)[SHA256_SIZE]) {
    constexpr int32_t DIGITS = 2 * static_cast<int32_t>(SHA256_SIZE);
    if (length < DIGITS || (length > DIGITS && hex_value(text[DIGITS]) >= 0)) return false;
    for (int32_t i = 0; i < DIGITS; i += 2) {
        const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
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
    const int32_t size_at = find_text(text, length, SIZE_FIELD) + (sizeof SIZE_FIELD - 1);
    if (size_at <= length)
        out->sized = read_size(text + size_at, length - size_at, &out->size);
    const int32_t hash_at = find_text(text, length, SHA256_FIELD) + (sizeof SHA256_FIELD - 1);
    if (hash_at <= length)
        out->hashed = read_digest(text + hash_at, length - hash_at, out->sha256);
}

}  // namespace vcheck
