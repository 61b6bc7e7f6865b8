// The room for one composed path, shared by the check and the file layer.
#ifndef VCHECK_FILE_PATH_CAPACITY_H
#define VCHECK_FILE_PATH_CAPACITY_H

#include <stdint.h>

namespace vcheck {

// Characters, or on Windows UTF-16 code units, of a composed path and its NUL.
constexpr int32_t PATH_CAPACITY = 512;

}  // namespace vcheck

#endif
