// The version check from two path prefixes to a result, with its reasons.
#ifndef VCHECK_CHECK_H
#define VCHECK_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "file/file_read.h"
#include "file/module_name.h"
#include "file/path_capacity.h"
#include "module_identity.h"
#include "version_record.h"

namespace vcheck {

constexpr char MODULE_NAME[] = VCHECK_MODULE_NAME;
// The module file below its root, in the platform's own separator.
#ifdef _WIN32
constexpr char MODULE_FILE_NAME[] = "system\\" VCHECK_MODULE_NAME;
#else
constexpr char MODULE_FILE_NAME[] = "system/" VCHECK_MODULE_NAME;
#endif
#define VCHECK_VERSION_FILE_NAME "korlam.ver"
constexpr char VERSION_FILE_NAME[] = VCHECK_VERSION_FILE_NAME;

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
    // Where the module's file name ("korlam.nlm") starts in module_path,
    // after its folder and that folder's separator; 0 when the root is refused.
    size_t module_name_at;
    Char module_path[PATH_CAPACITY];   // empty when the root is refused
    Char version_path[PATH_CAPACITY];  // empty when the folder is refused
};

using check_report = basic_check_report<char>;
#ifdef _WIN32
using wide_check_report = basic_check_report<wchar_t>;
#endif

// How the installed module is opened: by its path, as v_check opens it, or
// as a caller that holds its folder opens it there (name_at as in the report).
template <typename Char>
struct module_opener {
    bool (*open)(void* context, const Char* module_path, size_t name_at, file_handle* out);
    void* context;
};

// The whole check of two prefixes, told in report; for char, and on Windows
// for wchar_t. Given expected, it also takes from a version file's head that it
// read the module's size and digest, where the record gives them; given
// opener, the module is opened through it.
template <typename Char>
void run_check(const Char* module_root, const Char* version_dir, basic_check_report<Char>* report,
               module_identity* expected = nullptr, const module_opener<Char>* opener = nullptr);

// What a second look at the module finds: its record and the answer.
struct second_look {
    int32_t result;
    check_step decided_by;  // module_unopenable, module_no_record or compared
    bool installed_read;
    version_triple installed;  // zero unless installed_read
    record_reading module_reading;
};

// A second look that found no module to open: as if none stood there (1).
constexpr second_look NO_MODULE_LOOK{1, check_step::module_unopenable, false, version_triple{},
                                     NOT_READ};

// A second look at the module of a check that answered 1 (or 0, for a torn
// module that is to be replaced): its head read again and compared with wanted,
// the version file's version already read, which is not opened again; the
// module opened as run_check opens it. For char, and on Windows for wchar_t.
template <typename Char>
void recheck_module(const Char* module_path, size_t name_at, const version_triple& wanted,
                    second_look* out, const module_opener<Char>* opener = nullptr);

// The same look at a module already open, which is left open.
void recheck_open_module(file_handle module, const version_triple& wanted, second_look* out);

// The check's report as a second look at its module leaves it.
template <typename Char>
void apply_second_look(const second_look& look, basic_check_report<Char>* report);

}  // namespace vcheck

#endif
