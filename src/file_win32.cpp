// File access through the Win32 API.
#include <windows.h>

#include "file_io.h"

namespace vcheck {

bool open_existing_file(const char* path, file_handle* out) {
    // Read access alone; others may keep reading and writing, not deleting.
    const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // A pipe or a device could block a read: only disk files count.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return false;
    }
    out->value = reinterpret_cast<intptr_t>(handle);
    out->size = -1;
    return true;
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
