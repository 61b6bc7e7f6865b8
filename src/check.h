// The version check from two path prefixes to a result, with its reasons.
#ifndef VCHECK_CHECK_H
#define VCHECK_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "file/path_capacity.h"
#include "module_identity.h"
#include "version_record.h"

namespace vcheck {

// The module file below its root, in the platform's own separator.
#ifdef _WIN32
constexpr char MODULE_FILE_NAME[] = "system\\korlam.nlm";
#else
constexpr char MODULE_FILE_NAME[] = "system/korlam.nlm";
#endif
constexpr char VERSION_FILE_NAME[] = "korlam.ver";

// Where the file name ("korlam.nlm") starts in a module path the check
// composed, after its folder and that folder's separator.
template <typename Char>
size_t module_name_at(const Char* module_path) {
    constexpr size_t NAME_SIZE = sizeof "korlam.nlm" - 1;
    size_t length = 0;
    while (module_path[length] != 0) ++length;
    return length - NAME_SIZE;
}

// The step that chose the result: every way the check stops.
enum class check_step {
    module_root_refused,  // null, or too long for a path: as if no module (1)
    module_unopenable,    // no module file to open (1)
    version_dir_refused,  // null, or too long for a path: as if no version file (-1)
    version_unopenable,   // no version file to open (-1)
    module_no_record,     // the module's head holds no record (1)
    version_no_record,    // the version file's head holds no record (-1)
    compared,             // both records read and compared
};

// Char is char for 8-bit paths, and wchar_t for UTF-16 paths on Windows.
template <typename Char>
struct basic_check_report {
    // The prefixes checked, as given: borrowed, valid while the caller's are.
    const Char* module_root;
    const Char* version_dir;
    int32_t result;  // 1 install, 0 equal, -1 keep
    check_step decided_by;
    bool installed_read;               // installed holds the module's record
    bool wanted_read;                  // wanted holds the version file's record
    version_triple installed;          // zero unless installed_read
    version_triple wanted;             // zero unless wanted_read
    record_reading module_reading;     // how each head was read, or not_read
    record_reading version_reading;
    Char module_path[PATH_CAPACITY];   // empty when the root is refused
    Char version_path[PATH_CAPACITY];  // empty when the folder is refused
};

using check_report = basic_check_report<char>;
#ifdef _WIN32
using wide_check_report = basic_check_report<wchar_t>;
#endif

// The whole check of two prefixes, told in report; for char, and on Windows
// for wchar_t. Given named, it also takes from a version file's head that it
// read the module's size and digest, where the record gives them.
template <typename Char>
void run_check(const Char* module_root, const Char* version_dir, basic_check_report<Char>* report,
               module_identity* named = nullptr);

// A second look at the module of a check that answered 1 (or 0, for a torn
// module that is to be replaced): its head read again and held to wanted,
// the version file's version already read, which is not opened again. For
// char, and on Windows for wchar_t.
template <typename Char>
void recheck_module(const basic_check_report<Char>& first, const version_triple& wanted,
                    basic_check_report<Char>* report);

}  // namespace vcheck

#endif
