// v_check: the check on 8-bit path prefixes, as vcheck.dll exports it.
#include "check/check.h"
#include "vcheck.h"

extern "C" VCHECK_API int32_t VCHECK_CALL v_check(const char* module_root,
                                                  const char* version_dir) {
    vcheck::check_report report;
    vcheck::run_check(module_root, version_dir, &report);
    return report.result;
}
