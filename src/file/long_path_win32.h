// Windows paths past MAX_PATH, made absolute and verbatim ("\\?\") so that
// the file functions take them.
#ifndef VCHECK_FILE_LONG_PATH_WIN32_H
#define VCHECK_FILE_LONG_PATH_WIN32_H

#include <windows.h>

namespace vcheck {

// Room for a relative path joined to the current folder, plus "\\?\UNC".
constexpr DWORD FULL_PATH_CAPACITY = 1024;
constexpr DWORD VERBATIM_ROOM = 8;
constexpr DWORD USABLE_PATH_CAPACITY = VERBATIM_ROOM + FULL_PATH_CAPACITY;

// The path as it stands when it is shorter than limit units or already a
// device or verbatim path; otherwise its verbatim form, written in buffer.
// Null, with the last error set, when it cannot be made absolute or its full
// path does not fit (ERROR_FILENAME_EXCED_RANGE).
const wchar_t* usable_path(const wchar_t* path, DWORD limit,
                           wchar_t (&buffer)[USABLE_PATH_CAPACITY]);

}  // namespace vcheck

#endif
