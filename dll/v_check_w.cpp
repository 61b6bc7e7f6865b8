// v_check_w: the check on UTF-16 path prefixes, as vcheckw.dll exports it.
#include "check/check.h"
#include "vcheck.h"

extern "C" VCHECK_API int32_t VCHECK_CALL v_check_w(const wchar_t* module_root,
                                                    const wchar_t* version_dir) {
    vcheck::wide_check_report report;
    vcheck::run_check(module_root, version_dir, &report);
    return report.result;
}
