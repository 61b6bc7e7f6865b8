#include "long_path_win32.h"

#include <wchar.h>

namespace vcheck {

namespace {

bool starts_with(const wchar_t* text, const wchar_t* start) {
    for (; *start != L'\0'; ++text, ++start) {
        if (*text != *start) return false;
    }
    return true;
}

// Whether the path is already a device or verbatim path, left as it is.
bool is_device_path(const wchar_t* path) {
    return starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\");
}

// Writes the n characters of prefix just before at; returns where they start.
wchar_t* prepend(wchar_t* at, const wchar_t* prefix, DWORD n) {
    wchar_t* const start = at - n;
    for (DWORD i = 0; i < n; ++i) start[i] = prefix[i];
    return start;
}

}  // namespace

const wchar_t* usable_path(const wchar_t* path, DWORD limit,
                           wchar_t (&buffer)[USABLE_PATH_CAPACITY]) {
    if (wcslen(path) < limit || is_device_path(path)) return path;
    // The full path goes after room for the verbatim prefix, written before it.
    wchar_t* const body = buffer + VERBATIM_ROOM;
    const DWORD length = GetFullPathNameW(path, FULL_PATH_CAPACITY, body, nullptr);
    if (length == 0) return nullptr;
    // Too long to hold: said as the system says it, never an error left by an earlier call.
    if (length >= FULL_PATH_CAPACITY) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    // Normalising made it a device path ("//./x"): used as it reads.
    if (is_device_path(body)) return body;
    // \\server\share\x becomes \\?\UNC\server\share\x over its first '\'.
    if (starts_with(body, L"\\\\")) return prepend(body + 1, L"\\\\?\\UNC", 7);
    return prepend(body, L"\\\\?\\", 4);
}

}  // namespace vcheck
