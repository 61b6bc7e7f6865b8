#include "own_folder_win32.h"

#include <windows.h>

namespace vcheck {

namespace {

// The length of path's folder with its final separator; 0 when it has none.
int folder_length(const wchar_t* path) {
    int length = 0;
    for (int i = 0; path[i] != 0; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') length = i + 1;
    }
    return length;
}

}  // namespace

bool beside_this_dll(const wchar_t* path) {
    HMODULE self = nullptr;
    if (path == nullptr ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&beside_this_dll), &self))
        return false;
    wchar_t own[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(self, own, sizeof own / sizeof own[0]);
    if (n == 0 || n >= sizeof own / sizeof own[0]) return false;
    const int a = folder_length(own), b = folder_length(path);
    return a > 0 && CompareStringOrdinal(own, a, path, b, TRUE) == CSTR_EQUAL;
}

}  // namespace vcheck
