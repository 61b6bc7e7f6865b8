#include <stdio.h>
#include <string.h>

#include "error_text.h"

namespace vcheck {

void system_error_text(system_error error, char* out, size_t size) {
    snprintf(out, size, "%s (errno %lu)", strerror(static_cast<int>(error)),
             static_cast<unsigned long>(error));
}

}  // namespace vcheck
