// The platform's file operations for replacing the module whole: a new file
// made exclusively, written and flushed, then renamed over the old one.
#ifndef VCHECK_FILE_FILE_REPLACE_H
#define VCHECK_FILE_FILE_REPLACE_H

#include <stddef.h>
#include <stdint.h>

#include "file_io.h"

namespace vcheck {

// Paths as the system holds them: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using path_char = wchar_t;
#else
using path_char = char;
#endif

// errno, or GetLastError(); 0 when none was given.
using system_error = uint32_t;

// One read of up to capacity bytes from where the file stands: the bytes
// delivered, 0 at its end, or -1 when the read fails.
int32_t read_some(file_handle file, unsigned char* buffer, int32_t capacity, system_error* error);

// A new file for writing, only where nothing stands at the name: an existing
// file or link is never opened or followed.
bool create_new_file(const path_char* path, file_handle* out, system_error* error);

bool write_block(file_handle file, const unsigned char* bytes, int32_t count, system_error* error);

// Everything written so far, on the disk.
bool flush_file(file_handle file, system_error* error);

// Bytes in the open file now, or -1.
int64_t file_size(file_handle file, system_error* error);

bool remove_file(const path_char* path);

// Puts from in to's place in one step, replacing what stands there; waits a
// while for a reader that holds to open.
bool rename_over(const path_char* from, const path_char* to, system_error* error);

// The folder and any missing folders above it.
bool make_folders(const path_char* folder, system_error* error);

// Only one replace of the module at a time: held until unlock_module, or
// until the process ends. Waits a while for another holder.
bool lock_module(const path_char* module_path, file_handle* lock, system_error* error);
void unlock_module(file_handle lock);

// The error of the last failed call, and a fresh start for the next.
system_error last_system_error();
void clear_system_error();

// Whether a creation failed because something stands at the name.
bool name_taken(system_error error);

// Tells this process's temporary names from another's, and one from the next.
uint32_t process_token();
uint32_t clock_token();

}  // namespace vcheck

#endif
