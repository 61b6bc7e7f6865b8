// The file layer's writing on Windows: through handles, never a name found standing.
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "file_write.h"
#include "folder_names_win32.h"
#include "long_path_win32.h"
#include "path_capacity.h"

namespace vcheck {

namespace {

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

// The marks of the module open at handle; a link or a folder gives none.
bool read_marks(const module_folder& folder, HANDLE module, module_marks* marks) {
    const DWORD attributes = attributes_of(module);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & NOT_A_FILE) || leads_elsewhere(folder, module, module_name(folder)))
        return true;
    DWORD needed = 0;
    if (!GetKernelObjectSecurity(module, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 marks->security, sizeof marks->security, &needed))
        return false;
    marks->attributes = attributes;
    marks->security_size = GetSecurityDescriptorLength(marks->security);
    marks->taken = true;
    return true;
}

}  // namespace

bool open_module_folder(const wchar_t* module_path, module_folder* out, system_error* error) {
    wchar_t folder[NAME_PATH_CAPACITY];
    if (out->name_at == 0 || out->name_at >= NAME_PATH_CAPACITY) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    // The name follows a separator, which a drive's root keeps.
    size_t length = out->name_at - 1;
    if (length == 0 || module_path[length - 1] == L':') ++length;
    wmemcpy(folder, module_path, length);
    folder[length] = L'\0';
    // Kept open to tell the folder's own entries from what links lead to.
    const HANDLE handle = open_path(folder, FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return fail(error);
    out->value = reinterpret_cast<intptr_t>(handle);
    return true;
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
    const HANDLE module =
        open_path(folder.module_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (module == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(module);
    return 0;
}

bool held_by_another(system_error error) {
    // Not access denied: no right, a folder and a read-only mark give it, and waiting cures none.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool create_copy(const module_folder&, const wchar_t* path, file_handle* out, system_error* error) {
    // The DAC rights for the module's marks; a new file's maker gets what it asks for.
    const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;
    // CREATE_NEW opens nothing that stands; unshared, a later cleaner sees it live.
    const HANDLE handle = open_path(path, access, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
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

bool take_module_marks(const module_folder& folder, module_marks* marks, system_error* error) {
    marks->taken = false;
    system_error looked = 0;
    // A link at the name is replaced by the file itself, which takes the folder's defaults.
    if (look_at_module(folder, &looked) != name_kind::file) return true;
    const HANDLE module = open_module(folder, READ_CONTROL | FILE_READ_ATTRIBUTES, SHARE_ALL);
    if (module == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || fail(error);
    const bool read = read_marks(folder, module, marks) || fail(error);
    CloseHandle(module);
    return read;
}

bool give_module_marks(file_handle copy, const module_marks& marks, system_error* error) {
    if (!marks.taken) return true;
    const HANDLE file = handle_of(copy);
    const PSECURITY_DESCRIPTOR security =
        const_cast<PSECURITY_DESCRIPTOR>(static_cast<const void*>(marks.security));
    const SECURITY_INFORMATION dacl = DACL_SECURITY_INFORMATION | protection_of(security);
    if (SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | dacl, security)) return true;
    // Another owner needs a privilege this user may not hold: the DACL goes alone.
    return SetKernelObjectSecurity(file, dacl, security) || fail(error);
}

bool discard_copy(const module_folder&, file_handle copy, const wchar_t*, system_error* error) {
    const HANDLE file = handle_of(copy);
    const bool removed = delete_by_handle(file) || fail(error);
    CloseHandle(file);
    return removed;
}

void pause_briefly() {
    Sleep(PAUSE_MS);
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
