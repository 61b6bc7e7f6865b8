// The search for a marker past the head, which the check itself never reads.
#ifndef VCHECK_PROGRAM_MARKER_SCAN_H
#define VCHECK_PROGRAM_MARKER_SCAN_H

#include <stdint.h>

#include "host.h"

namespace program {

// Offset of the first marker anywhere in the file, or -1; reads it all.
int64_t find_first_marker(const os_char* path);

}  // namespace program

#endif
