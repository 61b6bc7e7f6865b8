// The version check from two path prefixes to a result, with its reasons.
#ifndef VCHECK_CHECK_H
#define VCHECK_CHECK_H

#include <stdint.h>

#include "version_record.h"

namespace vcheck {

constexpr int32_t PATH_CAPACITY = 512;

// The step that chose the result.
enum class check_step {
    module_unopenable,
    version_unopenable,
    module_no_record,
    version_no_marker,
    compared,
};

struct check_report {
    int32_t result;  // 1 install, 0 equal, -1 keep
    check_step decided_by;
    version_triple installed;          // set once the module record is read
    version_triple wanted;             // set once the version file record is read
    char module_path[PATH_CAPACITY];   // empty when it cannot be composed
    char version_path[PATH_CAPACITY];  // empty when it cannot be composed
};

// 1, 0 or -1 as installed is smaller than, equal to or greater than wanted.
int32_t compare_for_install(const version_triple& installed, const version_triple& wanted);

void run_check(const char* module_root, const char* version_dir, check_report* report);

}  // namespace vcheck

#endif
