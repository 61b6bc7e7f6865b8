#include <stdio.h>
#include <windows.h>

#include "error_text.h"

namespace vcheck {

void system_error_text(system_error error, char* out, size_t size) {
    wchar_t text[256];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text / sizeof text[0], nullptr);
    // The system ends its words with a full stop and a line end.
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.' ||
                     text[n - 1] == L' '))
        --n;
    text[n] = 0;
    char words[3 * 256];
    const int length = n > 0 ? WideCharToMultiByte(CP_UTF8, 0, text, -1, words, sizeof words,
                                                   nullptr, nullptr)
                             : 0;
    snprintf(out, size, "%s (error %lu)", length > 0 ? words : "not a disk file",
             static_cast<unsigned long>(error));
}

}  // namespace vcheck
