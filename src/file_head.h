// One file's head read as the check reads it, for --read and for the
// replace, which hold a single file to its record.
#ifndef VCHECK_FILE_HEAD_H
#define VCHECK_FILE_HEAD_H

#include <stdint.h>

#include "version_record.h"

namespace vcheck {

// Bytes delivered from the start of the file, or -1 when it is not an
// existing regular file that can be opened; for char, and on Windows for
// wchar_t.
template <typename Char>
int32_t read_file_head(const Char* path, unsigned char (&head)[HEAD_SIZE]);

}  // namespace vcheck

#endif
