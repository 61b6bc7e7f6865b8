#include "version_file_line.h"

#include <stdio.h>

namespace vcheck {

int format_version_file_record(const version_triple& v, const module_identity& identity,
                               char* out, size_t size) {
    const char* const s = FIELD_SEPARATOR;
    const int n = snprintf(out, size, "%s major%s%ld minor%s%ld revision%s%ld", VERSION_MARKER, s,
                           long(v.major), s, long(v.minor), s, long(v.revision));
    if (n < 0 || static_cast<size_t>(n) >= size) return n;
    int m = 0;
    if (identity.sized)
        m = snprintf(out + n, size - static_cast<size_t>(n), " size%s%lld", s,
                     static_cast<long long>(identity.size));
    if (m < 0 || static_cast<size_t>(n + m) >= size || !identity.hashed) return n + m;
    char hex[2 * SHA256_SIZE + 1];
    sha256_hex(identity.sha256, hex);
    const int k = snprintf(out + n + m, size - static_cast<size_t>(n + m), " sha256%s%s", s, hex);
    return k < 0 ? k : n + m + k;
}

}  // namespace vcheck
