// The file layer's writing on Windows: through handles, never a name found standing.
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "file_write.h"
#include "folder_names_win32.h"
#include "long_path_win32.h"
#include "path_capacity.h"
#include "trust_win32.h"
#include "wait_policy.h"

namespace vcheck {

namespace {

// ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers leave out: the folder's own link.
constexpr system_error STOPPED_ON_LINK = 681;

bool fail(system_error* error) {
    *error = GetLastError();
    return false;
}

HANDLE handle_of(file_handle file) {
    return reinterpret_cast<HANDLE>(file.value);
}

// Whether the module's name leads through a link that the system followed.
bool module_leads_elsewhere(const module_folder& folder) {
    const HANDLE module = open_module(folder, FILE_READ_ATTRIBUTES, SHARE_ALL);
    if (module == INVALID_HANDLE_VALUE) return false;
    const bool elsewhere = leads_elsewhere(folder, module, module_name(folder));
    CloseHandle(module);
    return elsewhere;
}

// The security descriptor's protection from inheritance, said again so that it is kept.
SECURITY_INFORMATION protection_of(PSECURITY_DESCRIPTOR security) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(security, &control, &revision)) return 0;
    return (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : 0;
}

// The folder's path before name_at, a drive's root keeping its separator;
// false when it does not fit.
bool folder_path(const wchar_t* module_path, size_t name_at, wchar_t (&folder)[NAME_PATH_CAPACITY],
                 system_error* error) {
    if (name_at == 0 || name_at >= NAME_PATH_CAPACITY) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    // The name follows a separator, which a drive's root keeps.
    size_t length = name_at - 1;
    if (length == 0 || module_path[length - 1] == L':') ++length;
    wmemcpy(folder, module_path, length);
    folder[length] = L'\0';
    return true;
}

// Shared with all: holding the folder keeps no other program out of it.
HANDLE open_folder_handle(const wchar_t* folder, DWORD access, DWORD flags) {
    return open_path(folder, access, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags);
}

// Where the folder's own name starts: after its last separator, or 0.
size_t leaf_at(const wchar_t* folder) {
    size_t at = 0;
    for (size_t i = 0; folder[i] != 0; ++i) {
        if (folder[i] == L'\\' || folder[i] == L'/' || folder[i] == L':') at = i + 1;
    }
    return at;
}

// Whether the folder opened is what its parent holds at its name, and not
// where a link there leads (Wine opens a Unix link's target even when asked
// for the link): told by their final paths.
bool folder_leads_elsewhere(wchar_t (&folder)[NAME_PATH_CAPACITY], HANDLE handle) {
    const size_t at = leaf_at(folder);
    wchar_t parent[NAME_PATH_CAPACITY];
    wmemcpy(parent, folder, at);
    parent[at] = L'\0';
    if (at == 0) wcscpy(parent, L".");
    const HANDLE above = open_folder_handle(parent, FILE_READ_ATTRIBUTES, 0);
    if (above == INVALID_HANDLE_VALUE) return false;
    const module_folder in_parent{reinterpret_cast<intptr_t>(above), nullptr, 0};
    const bool elsewhere = leads_elsewhere(in_parent, handle, folder + at);
    CloseHandle(above);
    return elsewhere;
}

// The permissions of the module open at handle; another user's, or a module others
// may write, gives none.
bool read_permissions(HANDLE module, module_permissions* permissions) {
    const DWORD attributes = attributes_of(module);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    DWORD needed = 0;
    if (!GetKernelObjectSecurity(module, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 permissions->security, sizeof permissions->security, &needed))
        return false;
    permissions->distrusted = !security_trusted(permissions->security);
    if (permissions->distrusted) return true;
    permissions->attributes = attributes;
    permissions->security_size = GetSecurityDescriptorLength(permissions->security);
    permissions->taken = true;
    return true;
}

// Wine keeps a read-only module's DACL as a mode that marks the copy read-only
// too, which no handle may delete: unmarked until the swap marks it as the module was.
void keep_deletable(HANDLE copy) {
    const DWORD now = attributes_of(copy);
    if (now == INVALID_FILE_ATTRIBUTES || !(now & FILE_ATTRIBUTE_READONLY)) return;
    write_attributes(copy, now & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

bool failed_open(open_failure* why, open_fault fault, system_error error) {
    *why = open_failure{fault, error};
    return false;
}

}  // namespace

bool open_module_folder(const wchar_t* module_path, module_folder* out, system_error* error) {
    wchar_t folder[NAME_PATH_CAPACITY];
    if (!folder_path(module_path, out->name_at, folder, error)) return false;
    // The link itself, where the system opens links: refused, never followed.
    const HANDLE handle = open_folder_handle(folder, FOLDER_ACCESS, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return fail(error);
    const DWORD attributes = attributes_of(handle);
    system_error refusal = 0;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        refusal = GetLastError();
    else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || folder_leads_elsewhere(folder, handle))
        refusal = STOPPED_ON_LINK;
    else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        // As a path through a file: no such folder.
        refusal = ERROR_PATH_NOT_FOUND;
    if (refusal != 0) {
        CloseHandle(handle);
        *error = refusal;
        return false;
    }
    out->value = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool open_named_folder(const wchar_t* path, module_folder* out, system_error* error) {
    wchar_t folder[NAME_PATH_CAPACITY];
    if (!folder_path(path, out->name_at, folder, error)) return false;
    // Kept open for every name in it, and to tell its own entries from what links lead to.
    const HANDLE handle = open_folder_handle(folder, FOLDER_ACCESS, 0);
    if (handle == INVALID_HANDLE_VALUE) return fail(error);
    out->value = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool folder_is_link(system_error error) {
    return error == STOPPED_ON_LINK;
}

bool open_module_file(const module_folder& folder, file_handle* out, open_failure* why) {
    // Read access alone, shared as the check shares it; a link itself, never its target.
    const HANDLE module =
        open_name(folder, module_name(folder), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (module == INVALID_HANDLE_VALUE) return failed_open(why, open_fault::refused, GetLastError());
    const DWORD attributes = attributes_of(module);
    open_fault fault = open_fault::refused;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        fault = open_fault::folder;
    else if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
             GetFileType(module) != FILE_TYPE_DISK ||
             leads_elsewhere(folder, module, module_name(folder)))
        fault = open_fault::not_a_file;
    LARGE_INTEGER size{};
    if (fault == open_fault::refused && GetFileSizeEx(module, &size)) {
        out->value = reinterpret_cast<intptr_t>(module);
        out->size = static_cast<int64_t>(size.QuadPart);
        return true;
    }
    const system_error error = fault == open_fault::refused ? GetLastError() : 0;
    CloseHandle(module);
    return failed_open(why, fault, error);
}

void close_module_folder(const module_folder& folder) {
    if (folder.value != -1) CloseHandle(folder_handle(folder));
}

name_kind look_at_module(const module_folder& folder, system_error* error) {
    const DWORD attributes = module_attributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = GetLastError();
        // Anything that stands but cannot be looked at is a file that stands.
        const bool absent = name_missing(*error);
        return absent ? name_kind::absent : name_kind::file;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return name_kind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return name_kind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return name_kind::other;
    return module_leads_elsewhere(folder) ? name_kind::link : name_kind::file;
}

system_error module_open_error(const module_folder& folder) {
    const HANDLE module = open_name(folder, module_name(folder), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_ATTRIBUTE_NORMAL);
    if (module == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(module);
    return 0;
}

bool kept_open_by_another(system_error error) {
    // Not access denied: no right, a folder and a read-only mark give it, and waiting cures none.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool create_copy(const module_folder& folder, const wchar_t* path, file_handle* out,
                 system_error* error) {
    // The DAC rights for the module's permissions; a new file's maker gets what it asks for.
    const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;
    // Made new, it opens nothing that stands; unshared, a later cleaner sees it live.
    const HANDLE handle = create_unshared(folder, name_in_folder(folder, path), access, nullptr,
                                          FILE_ATTRIBUTE_NORMAL);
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

int64_t copy_by_system(file_handle, file_handle, bool* done, system_error*) {
    // Windows copies open files only by name: the caller copies by blocks.
    *done = false;
    return 0;
}

bool flush_file(file_handle file, system_error* error) {
    return FlushFileBuffers(handle_of(file)) || fail(error);
}

bool take_module_permissions(file_handle module, module_permissions* permissions,
                             system_error* error) {
    permissions->taken = false;
    permissions->distrusted = false;
    return read_permissions(handle_of(module), permissions) || fail(error);
}

bool give_module_permissions(file_handle copy, const module_permissions& permissions,
                             system_error* error) {
    if (!permissions.taken) return true;
    const HANDLE file = handle_of(copy);
    const PSECURITY_DESCRIPTOR security =
        const_cast<PSECURITY_DESCRIPTOR>(static_cast<const void*>(permissions.security));
    const SECURITY_INFORMATION dacl = DACL_SECURITY_INFORMATION | protection_of(security);
    // Another owner needs a privilege this user may not hold: the DACL goes alone.
    const bool given = SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | dacl, security) ||
                       SetKernelObjectSecurity(file, dacl, security);
    if (given) keep_deletable(file);
    return given || fail(error);
}

bool discard_copy(const module_folder&, file_handle copy, const wchar_t*, system_error* error) {
    const HANDLE file = handle_of(copy);
    const bool removed = delete_by_handle(file) || fail(error);
    CloseHandle(file);
    return removed;
}

void pause_briefly() {
    Sleep(static_cast<DWORD>(PAUSE_MS));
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
