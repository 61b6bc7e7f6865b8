// The room for one composed path, shared by the check and the file layer,
// and for a path that an installer hands over.
#ifndef VCHECK_FILE_PATH_CAPACITY_H
#define VCHECK_FILE_PATH_CAPACITY_H

#include <stdint.h>

namespace vcheck {

// Characters, or on Windows UTF-16 code units, of a composed path and its NUL.
constexpr int32_t PATH_CAPACITY = 512;

// Units, with the NUL, of a path an installer hands over (an NSIS string, a
// Windows Installer property), as NSIS's strings hold: a folder cut to fit is
// still too long for the check, which refuses it as it would the whole.
constexpr int32_t HOST_PATH_CAPACITY = 1024;
static_assert(HOST_PATH_CAPACITY > PATH_CAPACITY, "a cut folder is still refused");

}  // namespace vcheck

#endif
