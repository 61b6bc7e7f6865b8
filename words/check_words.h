// The check's answer in words, as the program, the MSI custom action and the
// NSIS plug-in say it: UTF-8 text, whatever form the paths were given in.
#ifndef VCHECK_WORDS_CHECK_WORDS_H
#define VCHECK_WORDS_CHECK_WORDS_H

#include <stddef.h>
#include <stdint.h>

#include "check/check.h"

namespace words {

// Room for a reason: one path of up to 511 units, 3 UTF-8 bytes each, words,
// and a hint where a file holds no record the check sees.
constexpr size_t REASON_CAPACITY = 3 * vcheck::PATH_CAPACITY + 96 + 512;

// A path as UTF-8 text, cut to fit size and never inside a character: 8-bit
// paths as their bytes (read as UTF-8 where they are cut), UTF-16 ones
// encoded; a null path as "".
void path_text(const char* path, char* out, size_t size);
#ifdef _WIN32
void path_text(const wchar_t* path, char* out, size_t size);
#endif

// "install", "equal" or "keep".
const char* verdict(int32_t result);

// The sentence that says which step chose the result, naming the report's
// prefix where a path could not be composed, and for a file read without a
// record, where its marker is or that it was saved as UTF-16. Cut to fit
// size, never mid-character. For char, and on Windows for wchar_t.
template <typename Char>
void reason(const vcheck::basic_check_report<Char>& r, char* out, size_t size);

// Room for an answer: the result, its word and the reason.
constexpr size_t ANSWER_CAPACITY = REASON_CAPACITY + 16;

// The answer as one line without its end, "1  install: " and the reason, as
// the program prints it, the MSI action logs it and the NSIS plug-in pushes it.
template <typename Char>
void answer(const vcheck::basic_check_report<Char>& r, char* out, size_t size);
// The same line for a result and a reason already in words.
void answer(int32_t result, const char* why, char* out, size_t size);

// The result as an installer reads it, "1", "0" or "-1", in its own
// characters: char, or wchar_t (and so TCHAR) on Windows.
template <typename Char>
const Char* result_text(int32_t result) {
    static constexpr Char texts[3][3] = {{'-', '1', 0}, {'0', 0, 0}, {'1', 0, 0}};
    return texts[result > 0 ? 2 : result < 0 ? 0 : 1];
}

#ifdef _WIN32
// UTF-16 text as UTF-8, cut at the last whole character that fits size and
// always terminated; an unpaired surrogate, which UTF-8 cannot carry,
// becomes U+FFFD.
void utf8_from_utf16(const wchar_t* text, char* out, size_t size);

// UTF-8 text as UTF-16 for Windows, always terminated; empty when it does
// not fit size.
void utf16_from_utf8(const char* text, wchar_t* out, size_t size);
#endif

}  // namespace words

#endif
