// Replacing a file through the Win32 API, on UTF-16 paths throughout.
#include <wchar.h>
#include <windows.h>

#include "file_replace.h"
#include "long_path_win32.h"
#include "path_capacity.h"

namespace vcheck {

namespace {

// CreateDirectoryW takes 12 units less than MAX_PATH, to leave room for 8.3 names.
constexpr DWORD SHORT_FOLDER_LIMIT = MAX_PATH - 12;
// How long the swap waits for a reader to close the module: 40 times 50 ms;
// and a replace for another one: 600 times.
constexpr int SWAP_TRIES = 40;
constexpr int LOCK_TRIES = 600;
constexpr DWORD PAUSE_MS = 50;
// The lock beside the module, removed by the system when its holder ends.
constexpr wchar_t LOCK_SUFFIX[] = L".lock";

bool fail(system_error* error) {
    *error = GetLastError();
    return false;
}

HANDLE handle_of(file_handle file) {
    return reinterpret_cast<HANDLE>(file.value);
}

// Another opener holds the file in a way that keeps this one out, for now.
bool held_by_another() {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

}  // namespace

int32_t read_some(file_handle file, unsigned char* buffer, int32_t capacity, system_error* error) {
    DWORD n = 0;
    if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(capacity), &n, nullptr)) {
        fail(error);
        return -1;
    }
    return static_cast<int32_t>(n);
}

bool create_new_file(const wchar_t* path, file_handle* out, system_error* error) {
    wchar_t buffer[USABLE_PATH_CAPACITY];
    const wchar_t* usable = usable_path(path, MAX_PATH, buffer);
    if (usable == nullptr) return fail(error);
    // CREATE_NEW fails on any name that stands, a link's included; no one
    // else opens the file while it is written.
    const HANDLE handle = CreateFileW(usable, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(error);
    out->value = reinterpret_cast<intptr_t>(handle);
    out->size = 0;
    return true;
}

bool write_block(file_handle file, const unsigned char* bytes, int32_t count, system_error* error) {
    int32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(handle_of(file), bytes + done, static_cast<DWORD>(count - done), &n,
                       nullptr))
            return fail(error);
        if (n == 0) {
            *error = ERROR_DISK_FULL;
            return false;
        }
        done += static_cast<int32_t>(n);
    }
    return true;
}

bool flush_file(file_handle file, system_error* error) {
    return FlushFileBuffers(handle_of(file)) || fail(error);
}

int64_t file_size(file_handle file, system_error* error) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_of(file), &size)) {
        fail(error);
        return -1;
    }
    return static_cast<int64_t>(size.QuadPart);
}

bool remove_file(const wchar_t* path) {
    wchar_t buffer[USABLE_PATH_CAPACITY];
    const wchar_t* usable = usable_path(path, MAX_PATH, buffer);
    return usable && DeleteFileW(usable);
}

bool rename_over(const wchar_t* from, const wchar_t* to, system_error* error) {
    wchar_t from_buffer[USABLE_PATH_CAPACITY];
    wchar_t to_buffer[USABLE_PATH_CAPACITY];
    const wchar_t* source = usable_path(from, MAX_PATH, from_buffer);
    const wchar_t* target = usable_path(to, MAX_PATH, to_buffer);
    if (source == nullptr || target == nullptr) return fail(error);
    // Never MOVEFILE_DELAY_UNTIL_REBOOT: it cannot work on a share.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        if (!held_by_another() || attempt + 1 == SWAP_TRIES) return fail(error);
        Sleep(PAUSE_MS);
    }
}

// CreateDirectoryW on the path as it stands or verbatim: true when the
// folder is made or already stands.
bool make_one_folder(const wchar_t* path) {
    wchar_t buffer[USABLE_PATH_CAPACITY];
    const wchar_t* usable = usable_path(path, SHORT_FOLDER_LIMIT, buffer);
    if (usable == nullptr) return false;
    return CreateDirectoryW(usable, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool make_folders(const wchar_t* folder, system_error* error) {
    wchar_t path[FULL_PATH_CAPACITY];
    const size_t length = wcslen(folder);
    if (length >= FULL_PATH_CAPACITY) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    wmemcpy(path, folder, length + 1);
    // Back to the deepest folder that stands or can be made, never above it:
    // a drive or a share (\\server\share) is never made, only found.
    size_t end = length;
    while (!make_one_folder(path)) {
        if (GetLastError() != ERROR_PATH_NOT_FOUND) return fail(error);
        while (end > 0 && !is_separator(path[end - 1])) --end;
        while (end > 0 && is_separator(path[end - 1])) --end;
        if (end == 0) return fail(error);
        path[end] = L'\0';
    }
    // Then each folder below it, down to the one asked for: the cut at end
    // undone, and the path cut again after the next name.
    while (end < length) {
        path[end] = folder[end];
        while (end < length && is_separator(folder[end])) ++end;
        while (end < length && !is_separator(folder[end])) ++end;
        if (end < length) path[end] = L'\0';
        if (!make_one_folder(path)) return fail(error);
    }
    return true;
}

bool lock_module(const wchar_t* module_path, file_handle* lock, system_error* error) {
    wchar_t lock_path[PATH_CAPACITY + sizeof LOCK_SUFFIX / sizeof(wchar_t)];
    const size_t length = wcslen(module_path);
    if (length >= PATH_CAPACITY) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    wmemcpy(lock_path, module_path, length);
    wmemcpy(lock_path + length, LOCK_SUFFIX, sizeof LOCK_SUFFIX / sizeof(wchar_t));
    wchar_t buffer[USABLE_PATH_CAPACITY];
    const wchar_t* usable = usable_path(lock_path, MAX_PATH, buffer);
    if (usable == nullptr) return fail(error);
    // Shared with no one, and deleted when closed, or when its holder dies.
    for (int attempt = 0;; ++attempt) {
        const HANDLE handle =
            CreateFileW(usable, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            lock->value = reinterpret_cast<intptr_t>(handle);
            lock->size = -1;
            return true;
        }
        if (!held_by_another() || attempt + 1 == LOCK_TRIES) return fail(error);
        Sleep(PAUSE_MS);
    }
}

void unlock_module(file_handle lock) {
    CloseHandle(handle_of(lock));
}

system_error last_system_error() {
    return GetLastError();
}

void clear_system_error() {
    SetLastError(0);
}

bool name_taken(system_error error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

uint32_t process_token() {
    return GetCurrentProcessId();
}

uint32_t clock_token() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint32_t>(now.QuadPart) ^ static_cast<uint32_t>(now.QuadPart >> 32);
}

}  // namespace vcheck
