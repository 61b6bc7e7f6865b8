#include "check_words.h"

#include <stdio.h>

namespace tool {

using vcheck::check_report;
using vcheck::check_step;

const char* verdict(int32_t result) {
    return result > 0 ? "install" : result < 0 ? "keep" : "equal";
}

void reason(const check_report& r, const char* module_root, const char* version_dir, char* out,
            size_t size) {
    const vcheck::version_triple& a = r.installed;
    const vcheck::version_triple& b = r.wanted;
    switch (r.decided_by) {
        case check_step::module_unopenable:
            if (r.module_path[0] == '\0')
                snprintf(out, size, "module root too long: %s", module_root ? module_root : "");
            else
                snprintf(out, size, "no installed module at %s", r.module_path);
            return;
        case check_step::version_unopenable:
            if (r.version_path[0] == '\0')
                snprintf(out, size, "version folder too long: %s", version_dir ? version_dir : "");
            else
                snprintf(out, size, "no version file at %s", r.version_path);
            return;
        case check_step::module_no_record:
            snprintf(out, size, "no version record in %s", r.module_path);
            return;
        case check_step::version_no_marker:
            snprintf(out, size, "no version record in %s", r.version_path);
            return;
        case check_step::compared:
            snprintf(out, size, "installed %ld.%ld.%ld is %s %ld.%ld.%ld", long(a.major),
                     long(a.minor), long(a.revision),
                     r.result > 0   ? "older than"
                     : r.result < 0 ? "newer than"
                                    : "the same as",
                     long(b.major), long(b.minor), long(b.revision));
            return;
    }
}

}  // namespace tool
