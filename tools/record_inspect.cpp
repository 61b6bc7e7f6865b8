// --read's account of a head: where the record is, or why the check does not see it.
#include "record_inspect.h"

#include <string.h>

namespace vcheck {

namespace {

// A record starts where the check finds one; otherwise a marker on the very
// last bytes read is the one the search bound leaves out.
void locate(const unsigned char* head, int32_t count, record_inspection* out) {
    *out = record_inspection{record_state::no_marker, -1, version_triple{}, field_gaps{0, 0}};
    out->marker_at = find_marker(head, count, VERSION_MARKER);
    if (out->marker_at >= 0) {
        out->state = record_state::seen;
    } else if (count >= MARKER_SIZE &&
               memcmp(head + count - MARKER_SIZE, VERSION_MARKER, MARKER_SIZE) == 0) {
        out->state = record_state::marker_at_end;
        out->marker_at = count - MARKER_SIZE;
    }
}

}  // namespace

void inspect_module_head(const unsigned char* head, int32_t count, record_inspection* out) {
    locate(head, count, out);
    if (out->state != record_state::seen) return;
    if (!read_module_record(head, count, &out->version)) out->state = record_state::record_cut;
}

void inspect_version_head(const unsigned char* head, int32_t count, record_inspection* out) {
    locate(head, count, out);
    if (out->state == record_state::seen)
        read_version_file_record(head, count, &out->version, &out->gaps);
}

}  // namespace vcheck
