#include "check_words.h"

#include "record_words.h"

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace words {

void path_text(const char* path, char* out, size_t size) {
    if (size == 0) return;
    const char* bytes = path ? path : "";
    size_t n = strlen(bytes);
    if (n >= size) {
        n = size - 1;
        // A UTF-8 character is cut before its first byte: at most three
        // continuation bytes are given back.
        for (int back = 0;
             back < 3 && n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xc0) == 0x80; ++back)
            --n;
    }
    memcpy(out, bytes, n);
    out[n] = '\0';
}

#ifdef _WIN32
void path_text(const wchar_t* path, char* out, size_t size) {
    utf8_from_utf16(path ? path : L"", out, size);
}
#endif

namespace {

using vcheck::check_step;

// words alone, cut to fit size; how many were written, or size when cut.
size_t just_words(char* out, size_t size, const char* words) {
    const size_t n = strlen(words);
    if (size == 0) return 0;
    // The words are ASCII, so a cut among them falls between characters.
    const size_t kept = n < size ? n : size - 1;
    memcpy(out, words, kept);
    out[kept] = '\0';
    return n < size ? n : size;
}

// words, then the path, cut to fit size.
template <typename Char>
void with_path(char* out, size_t size, const char* words, const Char* path) {
    const size_t n = just_words(out, size, words);
    if (n < size) path_text(path, out + n, size - n);
}

// A prefix the check refused: not given, or too long for a path.
template <typename Char>
void refused(char* out, size_t size, const Char* prefix, const char* missing,
             const char* too_long) {
    if (prefix == nullptr) {
        just_words(out, size, missing);
        return;
    }
    with_path(out, size, too_long, prefix);
}

// A file read without a record the check sees, and where its marker went
// astray, or that it was saved as UTF-16.
template <typename Char>
void unseen(char* out, size_t size, const Char* path, const vcheck::record_reading& reading) {
    with_path(out, size, "no version record in ", path);
    const size_t n = strlen(out);
    if (n + 1 < size) unseen_hint(reading, out + n, size - n);
}

template <typename Char>
void say(const vcheck::basic_check_report<Char>& r, char* out, size_t size) {
    const Char* module_root = r.module_root;
    const Char* version_dir = r.version_dir;
    const vcheck::version_triple& a = r.installed;
    const vcheck::version_triple& b = r.wanted;
    switch (r.decided_by) {
        case check_step::module_root_refused:
            return refused(out, size, module_root, "no module root given",
                           "module root too long: ");
        case check_step::module_unopenable:
            return with_path(out, size, "no installed module at ", r.module_path);
        case check_step::version_dir_refused:
            return refused(out, size, version_dir, "no version folder given",
                           "version folder too long: ");
        case check_step::version_unopenable:
            return with_path(out, size, "no version file at ", r.version_path);
        case check_step::module_no_record:
            return unseen(out, size, r.module_path, r.module_reading);
        case check_step::version_no_record:
            return unseen(out, size, r.version_path, r.version_reading);
        case check_step::compared:
            snprintf(out, size, "installed %ld.%ld.%ld is %s %ld.%ld.%ld", long(a.major),
                     long(a.minor), long(a.revision),
                     r.result > 0   ? "older than"
                     : r.result < 0 ? "newer than"
                                    : "the same as",
                     long(b.major), long(b.minor), long(b.revision));
            return;
    }
}

template <typename Char>
void say_answer(const vcheck::basic_check_report<Char>& r, char* out, size_t size) {
    char why[REASON_CAPACITY];
    say(r, why, sizeof why);
    answer(r.result, why, out, size);
}

}  // namespace

const char* verdict(int32_t result) {
    return result > 0 ? "install" : result < 0 ? "keep" : "equal";
}

void reason(const vcheck::check_report& r, char* out, size_t size) {
    say(r, out, size);
}

void answer(int32_t result, const char* why, char* out, size_t size) {
    snprintf(out, size, "%ld  %s: %s", long(result), verdict(result), why);
}

void answer(const vcheck::check_report& r, char* out, size_t size) {
    say_answer(r, out, size);
}

#ifdef _WIN32
void reason(const vcheck::wide_check_report& r, char* out, size_t size) {
    say(r, out, size);
}

void answer(const vcheck::wide_check_report& r, char* out, size_t size) {
    say_answer(r, out, size);
}

void utf8_from_utf16(const wchar_t* text, char* out, size_t size) {
    size_t n = 0;
    for (const wchar_t* p = text; *p != 0;) {
        uint32_t c = static_cast<uint16_t>(*p++);
        const uint32_t next = static_cast<uint16_t>(*p);
        if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
            ++p;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            c = 0xfffd;
        }
        unsigned char bytes[4];
        size_t length;
        if (c < 0x80) {
            bytes[0] = static_cast<unsigned char>(c);
            length = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xc0 | c >> 6);
            length = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xe0 | c >> 12);
            length = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xf0 | c >> 18);
            length = 4;
        }
        // Continuation bytes, six bits each, lowest last.
        for (size_t i = length - 1; i > 0; --i, c >>= 6)
            bytes[i] = static_cast<unsigned char>(0x80 | (c & 0x3f));
        if (n + length >= size) break;
        memcpy(out + n, bytes, length);
        n += length;
    }
    if (size > 0) out[n] = '\0';
}

void utf16_from_utf8(const char* text, wchar_t* out, size_t size) {
    if (size == 0) return;
    // UTF-8 asks for flags 0.
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out, static_cast<int>(size)) == 0) out[0] = 0;
    out[size - 1] = 0;
}
#endif

}  // namespace words
