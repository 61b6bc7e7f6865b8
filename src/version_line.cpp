// A version file's record line, written for a version: beside the check,
// which only reads records, so that the libraries carry no formatting.
#include <stdio.h>

#include "file_record.h"

namespace vcheck {

int format_version_file_record(const version_triple& v, char* out, size_t size) {
    const char* const s = FIELD_SEPARATOR;
    return snprintf(out, size, "%s major%s%ld minor%s%ld revision%s%ld", VERSION_MARKER, s,
                    long(v.major), s, long(v.minor), s, long(v.revision));
}

}  // namespace vcheck
