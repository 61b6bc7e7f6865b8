// The system's own words for an error, beside the calls that give it.
#ifndef VCHECK_FILE_ERROR_TEXT_H
#define VCHECK_FILE_ERROR_TEXT_H

#include <stddef.h>

#include "file_read.h"

namespace vcheck {

// The words in UTF-8, without their closing full stop, and the number:
// "No space left on device (errno 28)", "Disk full (error 112)".
void system_error_text(system_error error, char* out, size_t size);

}  // namespace vcheck

#endif
