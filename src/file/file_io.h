// The platform's file access: open an existing file, read its head, close.
#ifndef VCHECK_FILE_IO_H
#define VCHECK_FILE_IO_H

#include <stdint.h>

namespace vcheck {

struct file_handle {
    intptr_t value;
    int64_t size;  // bytes in the file when opened, or -1 when not known
};

// Opens an existing regular file for reading, shared with other readers and
// writers; false for anything else (absent, a folder, a pipe, a device).
bool open_existing_file(const char* path, file_handle* out);
#ifdef _WIN32
// The same for a UTF-16 path, which is never narrowed to a code page.
bool open_existing_file(const wchar_t* path, file_handle* out);
#endif

// Reads from the start up to capacity bytes; returns how many were delivered.
int32_t read_head(file_handle file, unsigned char* buffer, int32_t capacity);

void close_file(file_handle file);

}  // namespace vcheck

#endif
