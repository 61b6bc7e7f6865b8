// The file layer's reading: open an existing file, read it, learn its size,
// close it; and why an open failed. The check, the replace and --read read
// through it alone.
#ifndef VCHECK_FILE_FILE_READ_H
#define VCHECK_FILE_FILE_READ_H

#include <stdint.h>

namespace vcheck {

// Paths as the system holds them: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using path_char = wchar_t;
#else
using path_char = char;
#endif

// errno, or GetLastError(); 0 when none was given.
using system_error = uint32_t;

struct file_handle {
    intptr_t value;
    int64_t size;  // bytes in the file when opened, or -1 when not known
};

// Why an open failed.
enum class open_fault {
    refused,     // the system refused it: error says why (nothing there, no right, held)
    folder,      // a folder stands at the name
    not_a_file,  // a pipe, a device or the like stands there, which a read could block on
};

struct open_failure {
    open_fault fault;
    system_error error;  // the system's error where it refused, else 0
};

// Opens an existing regular file for reading, shared with other readers and
// writers; false for anything else (absent, a folder, a pipe, a device), and
// why in *why where the caller asks.
bool open_existing_file(const char* path, file_handle* out, open_failure* why = nullptr);
#ifdef _WIN32
// The same for a UTF-16 path, which is never narrowed to a code page.
bool open_existing_file(const wchar_t* path, file_handle* out, open_failure* why = nullptr);
#endif

// One read of up to capacity bytes from where the file stands, an
// interrupted one taken again: the bytes delivered, 0 at its end, or -1 when
// the read fails (error set).
int32_t read_some(file_handle file, unsigned char* buffer, int32_t capacity, system_error* error);

// Reads until count bytes are in buffer, over short reads: fewer only at the
// file's end or where a read failed, when *error is set; otherwise it is 0.
int32_t read_until_full(file_handle file, unsigned char* buffer, int32_t count,
                        system_error* error);

// The check's read of a head from the start: up to capacity bytes, and no
// further read once the size seen at open is delivered; what a failing read
// delivered is kept.
int32_t read_head(file_handle file, unsigned char* buffer, int32_t capacity);

// Reads start again from the file's first byte.
bool rewind_file(file_handle file, system_error* error);

// Bytes in the open file now, or -1.
int64_t file_size(file_handle file, system_error* error);

void close_file(file_handle file);

// Whether a folder stands at path, a link followed.
bool is_folder(const char* path);
#ifdef _WIN32
bool is_folder(const wchar_t* path);
#endif

// Whether an open failed because nothing stands at the name or above it.
bool name_missing(system_error error);

}  // namespace vcheck

#endif
