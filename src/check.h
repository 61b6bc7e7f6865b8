// The version check from two path prefixes to a result, with its reasons.
#ifndef VCHECK_CHECK_H
#define VCHECK_CHECK_H

#include <stdint.h>

#include "version_record.h"

namespace vcheck {

// Characters, or on Windows UTF-16 code units, of a composed path and its NUL.
constexpr int32_t PATH_CAPACITY = 512;

// The step that chose the result.
enum class check_step {
    module_unopenable,
    version_unopenable,
    module_no_record,
    version_no_marker,
    compared,
};

// Char is char for 8-bit paths, and wchar_t for UTF-16 paths on Windows.
template <typename Char>
struct basic_check_report {
    int32_t result;  // 1 install, 0 equal, -1 keep
    check_step decided_by;
    version_triple installed;          // set once the module record is read
    version_triple wanted;             // set once the version file record is read
    Char module_path[PATH_CAPACITY];   // empty when it cannot be composed
    Char version_path[PATH_CAPACITY];  // empty when it cannot be composed
};

using check_report = basic_check_report<char>;

// 1, 0 or -1 as installed is smaller than, equal to or greater than wanted.
int32_t compare_for_install(const version_triple& installed, const version_triple& wanted);

void run_check(const char* module_root, const char* version_dir, check_report* report);

#ifdef _WIN32
using wide_check_report = basic_check_report<wchar_t>;

void run_check(const wchar_t* module_root, const wchar_t* version_dir, wide_check_report* report);
#endif

}  // namespace vcheck

#endif
