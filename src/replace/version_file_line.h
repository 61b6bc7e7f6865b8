// The record line that --make-version-file writes for a module.
#ifndef VCHECK_VERSION_FILE_LINE_H
#define VCHECK_VERSION_FILE_LINE_H

#include <stddef.h>

#include "check/module_identity.h"

namespace vcheck {

// The record line of a version file that names v and, where set, the
// module's size and digest: its length, or, as snprintf tells a cut, a
// count of size or more where it does not fit (a negative one on a failure).
int format_version_file_record(const version_triple& v, const module_identity& identity,
                               char* out, size_t size);

}  // namespace vcheck

#endif
