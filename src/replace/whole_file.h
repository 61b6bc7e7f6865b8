// A small file written whole or not at all, as the module is replaced: a
// new file beside it, flushed, given the old one's permissions and renamed over it.
#ifndef VCHECK_WHOLE_FILE_H
#define VCHECK_WHOLE_FILE_H

#include <stdint.h>

#include "file/file_write.h"

namespace vcheck {

// False, with the system's error, when the file is as it was (or still absent).
bool write_whole_file(const path_char* path, const unsigned char* bytes, int32_t count,
                      system_error* error);

}  // namespace vcheck

#endif
