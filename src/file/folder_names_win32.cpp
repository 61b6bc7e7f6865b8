#include "folder_names_win32.h"

#include <wchar.h>

#include "long_path_win32.h"
#include "nt_names_win32.h"

namespace vcheck {

namespace {

// Normalised, so that a folder's path and its entries' agree in case and long names.
DWORD final_path(HANDLE handle, wchar_t (&out)[USABLE_PATH_CAPACITY]) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, out, USABLE_PATH_CAPACITY, FILE_NAME_NORMALIZED);
    return length < USABLE_PATH_CAPACITY ? length : 0;
}

// The folder's final path followed by name; false when it does not fit.
bool entry_path(HANDLE folder, const wchar_t* name, wchar_t (&out)[USABLE_PATH_CAPACITY]) {
    DWORD length = final_path(folder, out);
    const size_t name_length = wcslen(name);
    if (length == 0 || length + 1 + name_length >= USABLE_PATH_CAPACITY) return false;
    if (out[length - 1] != L'\\') out[length++] = L'\\';
    wmemcpy(out + length, name, name_length + 1);
    return true;
}

// Through the folder's handle, never its path: none where no folder is held.
HANDLE open_relative(const module_folder& folder, const wchar_t* name, DWORD access, DWORD share,
                     DWORD disposition, DWORD flags, PSECURITY_DESCRIPTOR security) {
    if (folder.value == -1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return open_in_folder(folder_handle(folder), name, access, share, disposition, flags, security);
}

}  // namespace

HANDLE open_path(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    wchar_t buffer[USABLE_PATH_CAPACITY];
    const wchar_t* usable = usable_path(path, MAX_PATH, buffer);
    if (usable == nullptr) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(usable, access, share, nullptr, disposition, flags, nullptr);
}

HANDLE open_name(const module_folder& folder, const wchar_t* name, DWORD access, DWORD share,
                 DWORD flags) {
    return open_relative(folder, name, access, share, OPEN_EXISTING, flags, nullptr);
}

HANDLE create_unshared(const module_folder& folder, const wchar_t* name, DWORD access,
                       PSECURITY_DESCRIPTOR security, DWORD flags) {
    return open_relative(folder, name, access, 0, CREATE_NEW, flags, security);
}

const wchar_t* module_name(const module_folder& folder) {
    return folder.module_path + folder.name_at;
}

const wchar_t* name_in_folder(const module_folder& folder, const wchar_t* path) {
    return path + folder.name_at;
}

HANDLE open_module(const module_folder& folder, DWORD access, DWORD share) {
    return open_name(folder, module_name(folder), access, share, FILE_FLAG_OPEN_REPARSE_POINT);
}

DWORD module_attributes(const module_folder& folder) {
    // Attributes alone, which no sharing keeps out; a folder or a link itself opens too.
    const HANDLE module = open_name(folder, module_name(folder), FILE_READ_ATTRIBUTES, SHARE_ALL,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (module == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
    const DWORD attributes = attributes_of(module);
    const DWORD error = GetLastError();
    CloseHandle(module);
    SetLastError(error);
    return attributes;
}

DWORD attributes_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) ? info.dwFileAttributes
                                                   : INVALID_FILE_ATTRIBUTES;
}

bool write_attributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO info{};
    info.FileAttributes = attributes;
    // Zero would leave them as they are.
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info);
}

bool delete_by_handle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

HANDLE folder_handle(const module_folder& folder) {
    return reinterpret_cast<HANDLE>(folder.value);
}

bool leads_elsewhere(const module_folder& folder, HANDLE file, const wchar_t* name) {
    wchar_t expected[USABLE_PATH_CAPACITY];
    wchar_t actual[USABLE_PATH_CAPACITY];
    const DWORD length = final_path(file, actual);
    if (length == 0 || !entry_path(folder_handle(folder), name, expected)) return false;
    return CompareStringOrdinal(expected, -1, actual, static_cast<int>(length), TRUE) != CSTR_EQUAL;
}

}  // namespace vcheck
