// Windows side of the program's host interface.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "host.h"

namespace tool {

char preferred_separator() {
    return '\\';
}

bool ends_with_separator(const char* prefix) {
    const size_t length = strlen(prefix);
    // "C:" names the current folder of a drive; a separator would change it.
    return length > 0 &&
           (prefix[length - 1] == '\\' || prefix[length - 1] == '/' || prefix[length - 1] == ':');
}

bool is_folder(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void describe_unopenable(const char* path, char* out, size_t size) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        snprintf(out, size, "no such file, or it cannot be reached");
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        snprintf(out, size, "a folder, not a file");
    else
        snprintf(out, size, "not a disk file, or held by a program that shares nothing");
}

void use_binary_stdout() {
    _setmode(_fileno(stdout), _O_BINARY);
}

bool to_utf8(const char* bytes, char* out, size_t size) {
    wchar_t wide[4096];
    const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    if (MultiByteToWideChar(code_page, 0, bytes, -1, wide, 4096) == 0) return false;
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(size), nullptr,
                               nullptr) != 0;
}

}  // namespace tool
