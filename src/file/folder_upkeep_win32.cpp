// The module's folder on Windows: its folders made, the lock, and the copies killed runs left.
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "copy_name.h"
#include "file_write.h"
#include "folder_names_win32.h"
#include "long_path_win32.h"

namespace vcheck {

namespace {

// CreateDirectoryW takes 12 units less than MAX_PATH, to leave room for 8.3 names.
constexpr DWORD SHORT_FOLDER_LIMIT = MAX_PATH - 12;
// How long a replace waits for another one to finish: 600 times 50 ms.
constexpr int LOCK_TRIES = 600;
// The lock's name beside the module, and the copies' for the search.
constexpr wchar_t LOCK_NAME[] = L"korlam.nlm.lock";
constexpr wchar_t COPY_PATTERN[] = L"korlam.nlm.*.tmp";

bool fail(system_error* error) {
    *error = GetLastError();
    return false;
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Never a folder, a link or a file that other names share: none of those is a copy of ours.
bool remove_if_stale(const module_folder& folder, const wchar_t* name) {
    wchar_t path[NAME_PATH_CAPACITY];
    if (!path_in_folder(folder, name, path)) return false;
    // Shared with no one: a live replace holds its copy the same way and keeps this out.
    const HANDLE copy = open_path(path, DELETE | FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT);
    if (copy == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool lone_file = GetFileInformationByHandle(copy, &info) &&
                           !(info.dwFileAttributes & NOT_A_FILE) && info.nNumberOfLinks == 1 &&
                           !leads_elsewhere(folder, copy, name);
    const bool removed = lone_file && delete_by_handle(copy);
    CloseHandle(copy);
    return removed;
}

// How the lock's name stands, looked at without changing what stands there.
enum class lock_name { installer, vanished, taken };

lock_name probe_lock(const wchar_t* path) {
    const HANDLE probe =
        open_path(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return lock_name::taken;
    }
    // Only a live installer's lock, which shares nothing, refuses a reader that shares all.
    const DWORD why = GetLastError();
    if (why == ERROR_SHARING_VIOLATION) return lock_name::installer;
    return why == ERROR_FILE_NOT_FOUND ? lock_name::vanished : lock_name::taken;
}

}  // namespace

int32_t remove_stale_copies(const module_folder& folder) {
    wchar_t pattern[NAME_PATH_CAPACITY];
    wchar_t buffer[USABLE_PATH_CAPACITY];
    if (!path_in_folder(folder, COPY_PATTERN, pattern)) return 0;
    const wchar_t* usable = usable_path(pattern, MAX_PATH, buffer);
    WIN32_FIND_DATAW found;
    const HANDLE search = usable ? FindFirstFileW(usable, &found) : INVALID_HANDLE_VALUE;
    if (search == INVALID_HANDLE_VALUE) return 0;
    int32_t removed = 0;
    do {
        if (is_module_copy_name(found.cFileName) && !(found.dwFileAttributes & NOT_A_FILE) &&
            remove_if_stale(folder, found.cFileName))
            ++removed;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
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

lock_state lock_module(const module_folder& folder, file_handle* lock, system_error* error) {
    wchar_t path[NAME_PATH_CAPACITY];
    if (!path_in_folder(folder, LOCK_NAME, path)) {
        fail(error);
        return lock_state::failed;
    }
    bool vanished_once = false;
    for (int attempt = 0; attempt < LOCK_TRIES; ++attempt) {
        // Delete-on-close only on a file this call makes: never on one found standing.
        const HANDLE handle = open_path(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
        if (handle != INVALID_HANDLE_VALUE) {
            lock->value = reinterpret_cast<intptr_t>(handle);
            lock->size = -1;
            return lock_state::held;
        }
        *error = GetLastError();
        if (!name_taken(*error)) return lock_state::failed;
        // A name that stands is waited for only while a live installer holds it.
        const lock_name seen = probe_lock(path);
        if (seen == lock_name::taken || (seen == lock_name::vanished && vanished_once))
            return lock_state::name_taken;
        if (seen == lock_name::vanished) {
            vanished_once = true;
            continue;
        }
        Sleep(PAUSE_MS);
    }
    *error = ERROR_SHARING_VIOLATION;
    return lock_state::busy;
}

void unlock_module(const module_folder&, file_handle lock) {
    // The system deletes the file that lock_module made.
    CloseHandle(reinterpret_cast<HANDLE>(lock.value));
}

}  // namespace vcheck
