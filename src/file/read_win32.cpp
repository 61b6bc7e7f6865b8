// The file layer's reading through the Win32 API.
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "file_read.h"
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

DWORD attributes_at(const char* path) {
    return GetFileAttributesA(path);
}

DWORD attributes_at(const wchar_t* path) {
    return GetFileAttributesW(path);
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

HANDLE handle_of(file_handle file) {
    return reinterpret_cast<HANDLE>(file.value);
}

bool failed(open_failure* why, open_fault fault, system_error error) {
    if (why != nullptr) *why = open_failure{fault, error};
    return false;
}

// A folder refuses a plain open with access denied: told apart only when asked.
template <typename Char>
bool refused(const Char* path, open_failure* why) {
    const system_error error = GetLastError();
    if (why == nullptr) return false;
    if (error == ERROR_ACCESS_DENIED && is_folder(path)) return failed(why, open_fault::folder, 0);
    return failed(why, open_fault::refused, error);
}

// Paths that the plain file functions take are opened as they always were;
// only a disk file counts, since a pipe or a device could block a read.
template <typename Char>
bool open_disk_file(const Char* path, file_handle* out, open_failure* why) {
    const HANDLE handle =
        length_of(path) < MAX_PATH ? open_as_it_stands(path) : open_long_path(path);
    if (handle == INVALID_HANDLE_VALUE) return refused(path, why);
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return failed(why, open_fault::not_a_file, 0);
    }
    out->value = reinterpret_cast<intptr_t>(handle);
    out->size = -1;
    return true;
}

}  // namespace

bool open_existing_file(const char* path, file_handle* out, open_failure* why) {
    return open_disk_file(path, out, why);
}

bool open_existing_file(const wchar_t* path, file_handle* out, open_failure* why) {
    return open_disk_file(path, out, why);
}

int32_t read_some(file_handle file, unsigned char* buffer, int32_t capacity, system_error* error) {
    DWORD n = 0;
    if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(capacity), &n, nullptr)) {
        *error = GetLastError();
        return -1;
    }
    return static_cast<int32_t>(n);
}

bool rewind_file(file_handle file, system_error* error) {
    LARGE_INTEGER start{};
    if (SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN)) return true;
    *error = GetLastError();
    return false;
}

int64_t file_size(file_handle file, system_error* error) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_of(file), &size)) {
        *error = GetLastError();
        return -1;
    }
    return static_cast<int64_t>(size.QuadPart);
}

void close_file(file_handle file) {
    CloseHandle(handle_of(file));
}

bool is_folder(const char* path) {
    const DWORD attributes = attributes_at(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_folder(const wchar_t* path) {
    const DWORD attributes = attributes_at(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool name_missing(system_error error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace vcheck
