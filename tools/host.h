// What the program asks of the operating system beyond the check itself.
#ifndef VCHECK_TOOLS_HOST_H
#define VCHECK_TOOLS_HOST_H

#include <stddef.h>
#include <stdint.h>

namespace tool {

// The separator the program suggests when a folder prefix lacks one.
char preferred_separator();
bool ends_with_separator(const char* prefix);
bool is_folder(const char* path);

// Why a path cannot be opened as a file, in a few words.
void describe_unopenable(const char* path, char* out, size_t size);

// Offset of the first marker anywhere in the file, or -1; reads it all.
int64_t find_first_marker(const char* path);

// Output bytes as written, with no line-end translation.
void use_binary_stdout();

// The bytes of a path or message as UTF-8: Windows decodes its ANSI code
// page; elsewhere bytes are taken as UTF-8. Returns false when it does not fit.
bool to_utf8(const char* bytes, char* out, size_t size);

}  // namespace tool

#endif
