// The program's JSON strings: whatever bytes a path holds, the output is one
// valid JSON string in valid UTF-8, and valid UTF-8 comes back unchanged.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "json_text.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

// Code point of the UTF-8 sequence at s[i], read by value, or -1 when the
// sequence is cut, overlong, a surrogate or past U+10FFFF; *length is set.
long decode(const std::string& s, size_t i, size_t* length) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    *length = 1;
    if (n == 0 || i + n > s.size()) return -1;
    long value = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 2) return -1;
        value = value << 6 | (d & 0x3f);
    }
    const long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[n] || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) return -1;
    *length = n;
    return value;
}

bool valid_utf8(const std::string& s) {
    for (size_t i = 0, n = 0; i < s.size(); i += n) {
        if (decode(s, i, &n) < 0) return false;
    }
    return true;
}

// The text of a JSON string literal, escapes undone; aborts unless it is one.
std::string unquote(const std::string& json) {
    check(json.size() >= 2 && json.front() == '"' && json.back() == '"');
    std::string text;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        const char c = json[i];
        check(static_cast<unsigned char>(c) >= 0x20 && c != '"');
        if (c != '\\') {
            text += c;
            continue;
        }
        check(i + 2 < json.size());
        const char e = json[++i];
        const std::string simple = "\"\\/bfnrt";
        const std::string meant = "\"\\/\b\f\n\r\t";
        if (simple.find(e) != std::string::npos) {
            text += meant[simple.find(e)];
            continue;
        }
        check(e == 'u' && i + 5 < json.size());
        const long unit = strtol(json.substr(i + 1, 4).c_str(), nullptr, 16);
        // Only ASCII control characters are ever escaped as \u.
        check(unit < 0x80);
        text += static_cast<char>(unit);
        i += 4;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    // A C string: the path or message ends at the first NUL.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string bytes = input.substr(0, input.find('\0'));
    char* out = nullptr;
    size_t out_size = 0;
    FILE* stream = open_memstream(&out, &out_size);
    program::write_json_string(stream, bytes.c_str());
    fclose(stream);
    const std::string json(out, out_size);
    free(out);
    check(valid_utf8(json));
    const std::string text = unquote(json);
    if (valid_utf8(bytes)) check(text == bytes);
    return 0;
}
