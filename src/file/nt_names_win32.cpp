#include "nt_names_win32.h"

#include <stddef.h>
#include <wchar.h>
// After windows.h, which it needs: the structures and prototypes of ntdll's file calls.
#include <winternl.h>

namespace vcheck {

namespace {

// The longest bare name taken, in units: a name in a folder is at most 255 of them.
constexpr size_t NAME_CAPACITY = MAX_PATH;
// FILE_ATTRIBUTE_VALID_FLAGS, in ntdef.h, which winternl.h leaves out: what CreateFileW passes on.
constexpr DWORD VALID_ATTRIBUTES = 0x7fb7;
// STATUS_OBJECT_NAME_COLLISION, in ntstatus.h, which clashes with windows.h.
constexpr NTSTATUS NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);

// Looked up at each call, so that nothing is linked against ntdll or kept between calls.
template <typename Fn>
Fn from_ntdll(const char* name) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(found));
}

// The Win32 error that the kernel32 call would have set for status.
DWORD error_of(NTSTATUS status) {
    const auto to_error = from_ntdll<decltype(&RtlNtStatusToDosError)>("RtlNtStatusToDosError");
    return to_error != nullptr ? to_error(status) : ERROR_GEN_FAILURE;
}

bool failed(DWORD error) {
    SetLastError(error);
    return false;
}

// A name alone: no separator, which reaches another folder, and not empty, which opens this one.
bool bare_name(const wchar_t* name, size_t* length) {
    *length = wcslen(name);
    if (*length >= NAME_CAPACITY) return failed(ERROR_FILENAME_EXCED_RANGE);
    return (*length != 0 && wcspbrk(name, L"\\/") == nullptr) || failed(ERROR_INVALID_NAME);
}

// CreateFileW's flags as NtCreateFile's options: synchronous, so that ReadFile and WriteFile work.
ULONG options_of(DWORD flags) {
    ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
    options |= (flags & FILE_FLAG_BACKUP_SEMANTICS) ? FILE_OPEN_FOR_BACKUP_INTENT
                                                    : FILE_NON_DIRECTORY_FILE;
    if (flags & FILE_FLAG_OPEN_REPARSE_POINT) options |= FILE_OPEN_REPARSE_POINT;
    return options;
}

// FILE_RENAME_INFORMATION holds its name inline: room for the longest bare name.
union rename_request {
    FILE_RENAME_INFORMATION info;
    unsigned char room[sizeof(FILE_RENAME_INFORMATION) + NAME_CAPACITY * sizeof(wchar_t)];
};

}  // namespace

HANDLE open_in_folder(HANDLE folder, const wchar_t* name, DWORD access, DWORD share,
                      DWORD disposition, DWORD flags, PSECURITY_DESCRIPTOR security) {
    const auto create = from_ntdll<decltype(&NtCreateFile)>("NtCreateFile");
    size_t length = 0;
    if (!bare_name(name, &length)) return INVALID_HANDLE_VALUE;
    if (create == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const USHORT bytes = static_cast<USHORT>(length * sizeof(wchar_t));
    UNICODE_STRING text{bytes, bytes, const_cast<wchar_t*>(name)};
    OBJECT_ATTRIBUTES attributes;
    // Without case, as CreateFileW finds names.
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, security);
    IO_STATUS_BLOCK io{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Attributes read and synchronous waits allowed, as CreateFileW asks for them too.
    const NTSTATUS status =
        create(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
               flags & VALID_ATTRIBUTES, share, disposition == CREATE_NEW ? FILE_CREATE : FILE_OPEN,
               options_of(flags), nullptr, 0);
    if (status >= 0) return handle;
    // ERROR_FILE_EXISTS, as CreateFileW says it, where ntdll's mapping gives ERROR_ALREADY_EXISTS.
    SetLastError(status == NAME_COLLISION ? static_cast<DWORD>(ERROR_FILE_EXISTS)
                                          : error_of(status));
    return INVALID_HANDLE_VALUE;
}

bool rename_in_folder(HANDLE file, HANDLE folder, const wchar_t* name) {
    const auto set = from_ntdll<decltype(&NtSetInformationFile)>("NtSetInformationFile");
    size_t length = 0;
    if (!bare_name(name, &length)) return false;
    if (set == nullptr) return failed(ERROR_PROC_NOT_FOUND);
    rename_request request{};
    request.info.ReplaceIfExists = TRUE;
    // Resolved in the folder held, where kernel32's FileRenameInfo refuses a root.
    request.info.RootDirectory = folder;
    request.info.FileNameLength = static_cast<ULONG>(length * sizeof(wchar_t));
    wchar_t* to =
        reinterpret_cast<wchar_t*>(request.room + offsetof(FILE_RENAME_INFORMATION, FileName));
    wmemcpy(to, name, length + 1);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = set(file, &io, &request, sizeof request, FileRenameInformation);
    return status >= 0 || failed(error_of(status));
}

}  // namespace vcheck
