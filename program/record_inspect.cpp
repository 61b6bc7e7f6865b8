// --read's account of a head: where the record is, or why the check does not see it.
#include "record_inspect.h"

#include <string.h>

namespace program {

namespace {

using vcheck::MARKER_SIZE;
using vcheck::VERSION_MARKER;

// A record starts where the check finds one; otherwise a marker may start
// where the search leaves it out, too near the end for its trailing bytes.
void locate(const unsigned char* head, int32_t count, record_inspection* out) {
    *out = record_inspection{record_state::no_marker, -1, version_triple{}, field_gaps{0, 0}};
    out->marker_at = vcheck::find_marker(head, count, VERSION_MARKER);
    if (out->marker_at >= 0) {
        out->state = record_state::seen;
        return;
    }
    const int32_t first_left_out = count - MARKER_SIZE - vcheck::MARKER_TRAILING_BYTES + 1;
    for (int32_t at = first_left_out < 0 ? 0 : first_left_out; at + MARKER_SIZE <= count; ++at) {
        if (memcmp(head + at, VERSION_MARKER, MARKER_SIZE) != 0) continue;
        out->state = record_state::marker_at_end;
        out->marker_at = at;
        return;
    }
}

}  // namespace

void inspect_module_head(const unsigned char* head, int32_t count, record_inspection* out) {
    locate(head, count, out);
    if (out->state != record_state::seen) return;
    if (!vcheck::read_module_record(head, count, &out->version))
        out->state = record_state::record_cut;
}

void inspect_version_head(const unsigned char* head, int32_t count, record_inspection* out) {
    locate(head, count, out);
    if (out->state == record_state::seen)
        vcheck::read_version_file_record(head, count, &out->version, &out->gaps);
}

}  // namespace program
