// A cause people meet when a file they saved by hand holds no record the
// check sees: Notepad's "Unicode" encoding writes UTF-16, in which the
// marker's bytes never appear.
#ifndef VCHECK_PROGRAM_ENCODING_HINT_H
#define VCHECK_PROGRAM_ENCODING_HINT_H

#include <stddef.h>

#include "host.h"

namespace program {

// Room for "; " and the hint, after a reason.
constexpr size_t ENCODING_HINT_CAPACITY = 256;

// What to say of a file that starts with a UTF-16 byte-order mark, or null.
const char* encoding_hint(const os_char* path);

}  // namespace program

#endif
