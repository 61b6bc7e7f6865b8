// The new file that a file is replaced with, made beside it under the file's
// own name followed by ".<token>.tmp": the replace's copy of the module, and
// a version file written whole.
#ifndef VCHECK_COPY_BESIDE_H
#define VCHECK_COPY_BESIDE_H

#include <stddef.h>
#include <stdint.h>

#include "file/file_write.h"

namespace vcheck {

// Room for ".<token>.tmp" and its NUL.
constexpr int32_t TEMP_SUFFIX_CAPACITY = 24;

// Writes the token of one attempt at a name, as text, into token.
using name_token_maker = void (*)(void* context, int attempt, char* token, size_t size);

// COPY_TOKEN_SIZE lower-case hex digits that tell this process's names from
// another's, and one attempt from the next.
void process_name_token(void* context, int attempt, char* token, size_t size);

// The copy, made exclusively beside folder.module_path at the first name that
// stands free, its path written in copy_path (capacity units); false, with
// the system's error and an empty copy_path, when none could be made.
bool create_copy_beside(const module_folder& folder, name_token_maker token, void* context,
                        path_char* copy_path, size_t capacity, file_handle* copy,
                        system_error* error);

// The permissions of the file at folder's name, where a regular file stands there;
// none (the copy keeps a new file's defaults) where nothing or something
// else does. False, with error, where they could not be read.
bool take_standing_permissions(const module_folder& folder, module_permissions* permissions,
                               system_error* error);

}  // namespace vcheck

#endif
