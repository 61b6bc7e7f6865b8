// The binary version record of the module file.
#include "version_record.h"

namespace vcheck {

namespace {

int32_t load_le32(const unsigned char* p) {
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return to_signed(bits);
}

}  // namespace

bool read_module_record(const unsigned char* head, int32_t count, version_triple* out,
                        record_reading* reading) {
    const int32_t at = locate_marker(head, count, reading);
    if (at < 0) return false;
    // A record cut short by the end of the bytes read counts as absent.
    if (count - at < MODULE_RECORD_SIZE) {
        if (reading) reading->search = record_search::record_cut;
        return false;
    }
    const unsigned char* fields = head + at + MARKER_SIZE;
    out->major = load_le32(fields);
    out->minor = load_le32(fields + 4);
    out->revision = load_le32(fields + 8);
    return true;
}

}  // namespace vcheck
