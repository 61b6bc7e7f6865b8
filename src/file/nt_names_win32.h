// Names in a folder reached through the folder's own handle by ntdll's calls,
// never by a path that could lead into another folder: opened, made, renamed over.
#ifndef VCHECK_FILE_NT_NAMES_WIN32_H
#define VCHECK_FILE_NT_NAMES_WIN32_H

#include <windows.h>

namespace vcheck {

// NtCreateFile on a bare name in the folder, asked as CreateFileW is: OPEN_EXISTING
// or CREATE_NEW; FILE_FLAG_OPEN_REPARSE_POINT, FILE_FLAG_BACKUP_SEMANTICS and a
// new file's attributes in flags. The last error set as CreateFileW sets it.
HANDLE open_in_folder(HANDLE folder, const wchar_t* name, DWORD access, DWORD share,
                      DWORD disposition, DWORD flags, PSECURITY_DESCRIPTOR security);

// The open file renamed to a bare name in the folder, over what stands there; the last error set.
bool rename_in_folder(HANDLE file, HANDLE folder, const wchar_t* name);

}  // namespace vcheck

#endif
