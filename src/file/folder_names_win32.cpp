#include "folder_names_win32.h"

#include <wchar.h>

#include "long_path_win32.h"

namespace vcheck {

namespace {

// Text appended at *at; false when it and its NUL do not fit.
bool append(wchar_t (&out)[NAME_PATH_CAPACITY], size_t* at, const wchar_t* text, size_t length) {
    if (*at + length >= NAME_PATH_CAPACITY) return false;
    wmemcpy(out + *at, text, length);
    *at += length;
    out[*at] = L'\0';
    return true;
}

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

// CreateFileW on the path as it stands or verbatim.
HANDLE open_with(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                 DWORD disposition, DWORD flags) {
    wchar_t buffer[USABLE_PATH_CAPACITY];
    const wchar_t* usable = usable_path(path, MAX_PATH, buffer);
    if (usable == nullptr) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(usable, access, share, security, disposition, flags, nullptr);
}

}  // namespace

bool path_in_folder(const module_folder& folder, const wchar_t* name,
                    wchar_t (&out)[NAME_PATH_CAPACITY]) {
    size_t at = 0;
    if (append(out, &at, folder.module_path, folder.name_at) &&
        append(out, &at, name, wcslen(name)))
        return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

HANDLE open_path(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return open_with(path, access, share, nullptr, disposition, flags);
}

HANDLE create_unshared(const wchar_t* path, DWORD access, SECURITY_ATTRIBUTES* security,
                       DWORD flags) {
    return open_with(path, access, 0, security, CREATE_NEW, flags);
}

const wchar_t* module_name(const module_folder& folder) {
    return folder.module_path + folder.name_at;
}

HANDLE open_module(const module_folder& folder, DWORD access, DWORD share) {
    return open_path(folder.module_path, access, share, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT);
}

DWORD module_attributes(const module_folder& folder) {
    wchar_t buffer[USABLE_PATH_CAPACITY];
    const wchar_t* usable = usable_path(folder.module_path, MAX_PATH, buffer);
    if (usable == nullptr) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(usable);
}

DWORD attributes_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) ? info.dwFileAttributes
                                                   : INVALID_FILE_ATTRIBUTES;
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
