#include "check_words.h"

#include <stdio.h>
#include <string.h>

#include "line.h"
#include "record_words.h"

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

// A prefix the check refused: not given, or too long for a path.
template <typename Char>
void refused(line* l, const Char* prefix, const char* missing, const char* too_long) {
    if (prefix == nullptr) return l->add(missing);
    l->add(too_long);
    l->add_path(prefix);
}

// A file read without a record the check sees, and where its marker went
// astray, or that it was saved as UTF-16.
template <typename Char>
void unseen(line* l, const Char* path, const vcheck::record_reading& reading) {
    l->add("no version record in ");
    l->add_path(path);
    char hint[RECORD_WORDS_CAPACITY];
    unseen_hint(reading, hint, sizeof hint);
    l->add(hint);
}

template <typename Char>
void say(const vcheck::basic_check_report<Char>& r, line* l) {
    switch (r.decided_by) {
        case check_step::module_root_refused:
            return refused(l, r.module_root, "no module root given", "module root too long: ");
        case check_step::module_unopenable:
            l->add("no installed module at ");
            return l->add_path(r.module_path);
        case check_step::version_dir_refused:
            return refused(l, r.version_dir, "no version folder given",
                           "version folder too long: ");
        case check_step::version_unopenable:
            l->add("no version file at ");
            return l->add_path(r.version_path);
        case check_step::module_no_record:
            return unseen(l, r.module_path, r.module_reading);
        case check_step::version_no_record:
            return unseen(l, r.version_path, r.version_reading);
        case check_step::compared:
            l->add("installed ");
            l->add_version(r.installed);
            l->add(r.result > 0   ? " is older than "
                   : r.result < 0 ? " is newer than "
                                  : " is the same as ");
            return l->add_version(r.wanted);
    }
}

}  // namespace

const char* verdict(int32_t result) {
    return result > 0 ? "install" : result < 0 ? "keep" : "equal";
}

template <typename Char>
void reason(const vcheck::basic_check_report<Char>& r, char* out, size_t size) {
    line l = empty_line(out, size);
    say(r, &l);
}

void answer(int32_t result, const char* why, char* out, size_t size) {
    snprintf(out, size, "%ld  %s: %s", long(result), verdict(result), why);
}

template <typename Char>
void answer(const vcheck::basic_check_report<Char>& r, char* out, size_t size) {
    char why[REASON_CAPACITY];
    reason(r, why, sizeof why);
    answer(r.result, why, out, size);
}

template void reason(const vcheck::check_report&, char*, size_t);
template void answer(const vcheck::check_report&, char*, size_t);
#ifdef _WIN32
template void reason(const vcheck::wide_check_report&, char*, size_t);
template void answer(const vcheck::wide_check_report&, char*, size_t);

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
