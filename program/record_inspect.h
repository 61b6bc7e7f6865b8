// What the check makes of one file's head, told in more detail than a result.
#ifndef VCHECK_PROGRAM_RECORD_INSPECT_H
#define VCHECK_PROGRAM_RECORD_INSPECT_H

#include <stdint.h>

#include "version_record.h"

namespace program {

using vcheck::field_gaps;
using vcheck::version_triple;

enum class record_state {
    seen,           // the check reads this record
    no_marker,      // no marker among the bytes read
    marker_at_end,  // a marker ends on the last byte read, so it is not seen
    record_cut,     // a module record whose fields are not all among the bytes read
};

struct record_inspection {
    record_state state;
    int32_t marker_at;       // offset of the marker in the head, or -1
    version_triple version;  // as the check reads it, when seen
    field_gaps gaps;         // version files: fields read as 0
};

void inspect_module_head(const unsigned char* head, int32_t count, record_inspection* out);
void inspect_version_head(const unsigned char* head, int32_t count, record_inspection* out);

}  // namespace program

#endif
