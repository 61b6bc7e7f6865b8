// The module's folder on Windows: its folders made, the lock, and the copies killed runs left.
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "copy_name.h"
#include "module_name.h"
#include "wait_policy.h"
#include "file_write.h"
#include "folder_names_win32.h"
#include "long_path_win32.h"
#include "trust_win32.h"

namespace vcheck {

namespace {

// CreateDirectoryW takes 12 units less than MAX_PATH, to leave room for 8.3 names.
constexpr DWORD SHORT_FOLDER_LIMIT = MAX_PATH - 12;
constexpr const wchar_t* LOCK_NAME = WIDE_LOCK_FILE_NAME;
// Room for a few of the folder's entries at a time, and for the longest name a copy could have.
constexpr size_t LISTING_ROOM = 8192;
constexpr size_t COPY_NAME_ROOM = 64;
// Held by its data, which an unshared open keeps all others out of; its owner
// read through it, and the file deleted through it when let go.
constexpr DWORD LOCK_ACCESS = FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | DELETE;
// What stands at a name opened itself: a link or a folder, never followed.
constexpr DWORD LOOK_FLAGS = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

bool fail(system_error* error) {
    *error = GetLastError();
    return false;
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Never a folder, a link or a file that other names share: a replace of ours makes none of those.
bool lone_file(const module_folder& folder, HANDLE file, const wchar_t* name) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) && !(info.dwFileAttributes & NOT_A_FILE) &&
           info.nNumberOfLinks == 1 && !leads_elsewhere(folder, file, name);
}

bool remove_if_stale(const module_folder& folder, const wchar_t* name) {
    // Shared with no one: a live replace holds its copy the same way and keeps this out.
    const HANDLE copy = open_name(folder, name, DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, 0,
                                  FILE_FLAG_OPEN_REPARSE_POINT);
    if (copy == INVALID_HANDLE_VALUE) return false;
    // Another user's file is not a killed run's copy, whatever its name.
    const bool removed =
        lone_file(folder, copy, name) && owner_trusted(copy) && delete_by_handle(copy);
    CloseHandle(copy);
    return removed;
}

lock_state hold(HANDLE file, file_handle* lock) {
    lock->value = reinterpret_cast<intptr_t>(file);
    lock->size = -1;
    return lock_state::held;
}

// A killed run's lock may be an older one's, which others could open: narrowed while held.
void narrow_lock(HANDLE lock) {
    private_security security;
    if (!make_private_security(&security)) return;
    const HANDLE dac = ReOpenFile(lock, WRITE_DAC, SHARE_ALL, 0);
    if (dac == INVALID_HANDLE_VALUE) return;
    SetKernelObjectSecurity(dac, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            &security.descriptor);
    CloseHandle(dac);
}

// A lock found standing and now held: kept only where a run of ours made it.
lock_state keep_found(const module_folder& folder, HANDLE file, file_handle* lock) {
    if (!lone_file(folder, file, LOCK_NAME) || !owner_trusted(file)) {
        CloseHandle(file);
        return lock_state::name_taken;
    }
    narrow_lock(file);
    return hold(file, lock);
}

// Only where nothing stands, with a DACL that lets no less trusted user open it at all.
HANDLE create_lock(const module_folder& folder) {
    private_security security;
    if (!make_private_security(&security)) return INVALID_HANDLE_VALUE;
    return create_unshared(folder, LOCK_NAME, LOCK_ACCESS, &security.descriptor,
                           FILE_ATTRIBUTE_HIDDEN);
}

// Unshared: while anyone else holds the lock open for its data, this fails.
HANDLE open_lock(const module_folder& folder) {
    return open_name(folder, LOCK_NAME, LOCK_ACCESS, 0, LOOK_FLAGS);
}

// Whether a lock held open is a live replace's, which no one else may open; a stranger's is not.
bool held_by_replace(const module_folder& folder) {
    // Its security and attributes alone, which no sharing keeps out.
    const HANDLE look =
        open_name(folder, LOCK_NAME, READ_CONTROL | FILE_READ_ATTRIBUTES, SHARE_ALL, LOOK_FLAGS);
    if (look == INVALID_HANDLE_VALUE) return false;
    const bool ours = lone_file(folder, look, LOCK_NAME) && only_trusted_open(look);
    CloseHandle(look);
    return ours;
}

// One try at the lock: busy while a live replace holds it.
lock_state try_lock(const module_folder& folder, file_handle* lock, system_error* error) {
    HANDLE found = open_lock(folder);
    if (found == INVALID_HANDLE_VALUE && name_missing(GetLastError())) {
        const HANDLE made = create_lock(folder);
        if (made != INVALID_HANDLE_VALUE) return hold(made, lock);
        if (!name_taken(GetLastError())) {
            fail(error);
            return lock_state::failed;
        }
        // Made by another replace this moment, or a dangling link, which never opens.
        found = open_lock(folder);
    }
    if (found != INVALID_HANDLE_VALUE) return keep_found(folder, found, lock);
    fail(error);
    if (*error == ERROR_SHARING_VIOLATION)
        return held_by_replace(folder) ? lock_state::busy : lock_state::name_taken;
    // A lock its holder is deleting refuses every open until it is gone: tried again at once.
    return *error == ERROR_ACCESS_DENIED || *error == ERROR_DELETE_PENDING ? lock_state::not_tried
                                                                           : lock_state::name_taken;
}

// One entry's name, where it could be a copy's, with its NUL; false otherwise.
bool entry_name(const FILE_FULL_DIR_INFO& entry, wchar_t (&name)[COPY_NAME_ROOM]) {
    const size_t length = entry.FileNameLength / sizeof(wchar_t);
    if (length >= COPY_NAME_ROOM || (entry.FileAttributes & NOT_A_FILE)) return false;
    wmemcpy(name, entry.FileName, length);
    name[length] = L'\0';
    return is_module_copy_name(name);
}

// The copies among one block of entries removed where stale: how many.
int32_t remove_listed(const module_folder& folder, const unsigned char* block) {
    int32_t removed = 0;
    for (size_t at = 0;;) {
        const FILE_FULL_DIR_INFO& entry = *reinterpret_cast<const FILE_FULL_DIR_INFO*>(block + at);
        wchar_t name[COPY_NAME_ROOM];
        if (entry_name(entry, name) && remove_if_stale(folder, name)) ++removed;
        if (entry.NextEntryOffset == 0) return removed;
        at += entry.NextEntryOffset;
    }
}

}  // namespace

int32_t remove_stale_copies(const module_folder& folder) {
    // Listed through the folder's handle, from its start, and each copy opened in it by name.
    union {
        FILE_FULL_DIR_INFO first;
        unsigned char bytes[LISTING_ROOM];
    } listing;
    int32_t removed = 0;
    FILE_INFO_BY_HANDLE_CLASS asked = FileFullDirectoryRestartInfo;
    while (folder.value != -1 &&
           GetFileInformationByHandleEx(folder_handle(folder), asked, &listing, sizeof listing)) {
        removed += remove_listed(folder, listing.bytes);
        asked = FileFullDirectoryInfo;
    }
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
    int going = 0;
    for (int attempt = 0; attempt < LOCK_TRIES; ++attempt) {
        const lock_state state = try_lock(folder, lock, error);
        if (state == lock_state::not_tried && ++going < CHANGING_TRIES) {
            // Long enough for its holder to close it; not a wait for a holder.
            Sleep(1);
            continue;
        }
        if (state == lock_state::not_tried) return lock_state::name_taken;
        if (state != lock_state::busy) return state;
        pause_briefly();
    }
    *error = ERROR_SHARING_VIOLATION;
    return lock_state::busy;
}

void unlock_module(const module_folder&, file_handle lock) {
    // Through its own handle, held unshared and checked to be ours: a killed
    // run's stays, and the next replace holds it again.
    const HANDLE file = reinterpret_cast<HANDLE>(lock.value);
    delete_by_handle(file);
    CloseHandle(file);
}

}  // namespace vcheck
