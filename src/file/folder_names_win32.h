// Names in the module's folder on Windows, and what they lead to.
#ifndef VCHECK_FILE_FOLDER_NAMES_WIN32_H
#define VCHECK_FILE_FOLDER_NAMES_WIN32_H

#include <stddef.h>
#include <windows.h>

#include "file_write.h"
#include "path_capacity.h"

namespace vcheck {

// Every sharing, for what only looks at a file and must never keep another out.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a replace never takes for a file of its own.
constexpr DWORD NOT_A_FILE = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// The folder's part of the module's path and the longest name used in it.
constexpr size_t NAME_PATH_CAPACITY = PATH_CAPACITY + 32;
// What relative opens need of the folder's handle, and listing its names.
constexpr DWORD FOLDER_ACCESS =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE | FILE_READ_ATTRIBUTES;

// CreateFileW on a path as the file functions take it, verbatim past MAX_PATH: for
// the folder itself and what lies outside it.
HANDLE open_path(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// A name that stands in the folder, opened through the folder's handle, as open_path would.
HANDLE open_name(const module_folder& folder, const wchar_t* name, DWORD access, DWORD share,
                 DWORD flags);

// The same for a new file, made with security only where nothing stands, and shared with no one.
HANDLE create_unshared(const module_folder& folder, const wchar_t* name, DWORD access,
                       PSECURITY_DESCRIPTOR security, DWORD flags);

// The module's file name, after its folder's separator.
const wchar_t* module_name(const module_folder& folder);

// The name in the folder of a path whose file name starts where the module's does.
const wchar_t* name_in_folder(const module_folder& folder, const wchar_t* path);

// With FILE_FLAG_OPEN_REPARSE_POINT: a link itself, where the system opens links.
HANDLE open_module(const module_folder& folder, DWORD access, DWORD share);

// INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD module_attributes(const module_folder& folder);
DWORD attributes_of(HANDLE file);
// The file's attributes set to these, its times left as they are.
bool write_attributes(HANDLE file, DWORD attributes);

// The folder handle that open_module_folder keeps.
HANDLE folder_handle(const module_folder& folder);

// Never by name, which a link could stand at; gone when the last handle closes.
bool delete_by_handle(HANDLE file);

// Wine opens a Unix link's target even when asked for the link: told by the paths' names.
bool leads_elsewhere(const module_folder& folder, HANDLE file, const wchar_t* name);

}  // namespace vcheck

#endif
