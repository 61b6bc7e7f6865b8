// File access through the Win32 API.
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "file_io.h"
#include "long_path_win32.h"
#include "path_capacity.h"

namespace vcheck {

namespace {

// Read access alone; others may keep reading and writing, not deleting.
constexpr DWORD SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;

// An existing file, with read access alone and the sharing above.
HANDLE open_as_it_stands(const char* path) {
    return CreateFileA(path, GENERIC_READ, SHARING, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

HANDLE open_as_it_stands(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ, SHARING, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

size_t length_of(const char* path) {
    return strlen(path);
}

size_t length_of(const wchar_t* path) {
    return wcslen(path);
}

// Opens a wide path past MAX_PATH: made absolute, then opened verbatim.
// Kept out of line so that its buffers are never on the stack of the
// ordinary path.
__attribute__((noinline)) HANDLE open_long_path(const wchar_t* wide) {
    wchar_t buffer[USABLE_PATH_CAPACITY];
    const wchar_t* usable = usable_path(wide, 0, buffer);
    return usable ? open_as_it_stands(usable) : INVALID_HANDLE_VALUE;
}

// An 8-bit path past MAX_PATH, converted with the code page of the ANSI file
// functions; bytes that are invalid there name no file.
__attribute__((noinline)) HANDLE open_long_path(const char* path) {
    wchar_t wide[PATH_CAPACITY];
    const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, -1, wide, PATH_CAPACITY) == 0)
        return INVALID_HANDLE_VALUE;
    return open_long_path(wide);
}

// Paths that the plain file functions take are opened as they always were;
// only a disk file counts, since a pipe or a device could block a read.
template <typename Char>
bool open_disk_file(const Char* path, file_handle* out) {
    const HANDLE handle =
        length_of(path) < MAX_PATH ? open_as_it_stands(path) : open_long_path(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return false;
    }
    out->value = reinterpret_cast<intptr_t>(handle);
    out->size = -1;
    return true;
}

}  // namespace

bool open_existing_file(const char* path, file_handle* out) {
    return open_disk_file(path, out);
}

bool open_existing_file(const wchar_t* path, file_handle* out) {
    return open_disk_file(path, out);
}

int32_t read_head(file_handle file, unsigned char* buffer, int32_t capacity) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file.value);
    int32_t got = 0;
    while (got < capacity) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(capacity - got);
        // End of file or a failed read: keep what was delivered.
        if (!ReadFile(handle, buffer + got, want, &n, nullptr) || n == 0) break;
        got += static_cast<int32_t>(n);
    }
    return got;
}

void close_file(file_handle file) {
    CloseHandle(reinterpret_cast<HANDLE>(file.value));
}

}  // namespace vcheck
