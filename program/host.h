// What the program asks of the operating system beyond the check itself.
#ifndef VCHECK_PROGRAM_HOST_H
#define VCHECK_PROGRAM_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "file/file_read.h"

namespace program {

// Arguments as the system holds them, which are the file layer's paths:
// UTF-16 on Windows, never narrowed to a code page; bytes elsewhere.
using os_char = vcheck::path_char;

// Room for a path of up to 8191 units as UTF-8; a longer one is cut.
constexpr size_t PATH_TEXT_CAPACITY = 3 * 8192;

// The separator the program suggests when a folder prefix lacks one.
char preferred_separator();
bool ends_with_separator(const os_char* prefix);
using vcheck::is_folder;

// Output bytes as written, with no line-end translation.
void use_binary_stdout();

}  // namespace program

#endif
