/* vcheck: decide whether to install or replace the korlam server module.
 *
 * v_check reads the first 2048 bytes of "system\korlam.nlm" below
 * module_root and of "korlam.ver" below version_dir (each prefix used
 * exactly as passed: end it with a separator when it names a folder) and
 * compares the version records found in them. It returns
 *    1  install: the module is missing, has no version record, or is older;
 *    0  equal:   both name the same version;
 *   -1  keep:    the module is newer, or the version file is missing or
 *                has no version record.
 * A null prefix, or one too long for a 512-unit path (over 494 characters
 * for module_root, over 501 for version_dir), counts as a file that cannot
 * be opened: 1 for the module root, -1 for the version folder. So does
 * anything that is not a regular file (a folder, a pipe, a device).
 * It writes nothing, allocates nothing and keeps no state between calls.
 *
 * On Windows, v_check_w, exported by vcheckw.dll, does the same with UTF-16
 * prefixes, for hosts that hold folder names as Windows does: no name is
 * ever narrowed to a code page or to a short (8.3) name. Its limits are
 * counted in UTF-16 units (a surrogate pair counts as two).
 */
#ifndef VCHECK_H
#define VCHECK_H

#include <stdint.h>
#if defined(_WIN32)
/* wchar_t, in C; a freestanding header, so no C library is needed. */
#include <stddef.h>
#endif

/* VCHECK_VERSION_MAJOR, _MINOR, _PATCH and VCHECK_VERSION, the same as
 * text, which the build writes from the project's version. */
#include "vcheck_version.h"

#if defined(_WIN32)
#if defined(VCHECK_BUILDING) || defined(VCHECK_STATIC)
/* Each DLL exports its one function by its plain name through a .def file. */
#define VCHECK_API
#else
#define VCHECK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VCHECK_API __attribute__((visibility("default")))
#else
#define VCHECK_API
#endif

/* Installers call a DLL as __stdcall; it means nothing elsewhere. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define VCHECK_CALL __stdcall
#else
#define VCHECK_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

VCHECK_API int32_t VCHECK_CALL v_check(const char* module_root, const char* version_dir);

#if defined(_WIN32)
VCHECK_API int32_t VCHECK_CALL v_check_w(const wchar_t* module_root, const wchar_t* version_dir);

/* v_install_check_w, also exported by vcheckw.dll, is for an installer that
 * puts the module in place itself (Inno Setup): it checks as v_check_w does,
 * holds the media to itself (a version file with a record, and module_file
 * of the version it names) and, when the versions are equal, the installed
 * module to module_file, read whole: a torn one (module_file's first bytes,
 * alone or then zeros up to its size) is to be replaced. It writes the
 * answer and why into words (capacity units with the NUL; left empty when it
 * does not fit) and returns
 *    1  install module_file: the module is missing, has no record, is
 *       older, or is torn;
 *    0  keep: it is equal, whole or rebuilt under the same version;
 *   -1  keep: it is newer;
 *    VCHECK_STOP  stop the setup: the media is broken (no version file, no
 *       record, a mismatched pair) or the module cannot be read; it is as
 *       it was. It writes nothing but words. */
#define VCHECK_STOP 2
VCHECK_API int32_t VCHECK_CALL v_install_check_w(const wchar_t* module_file,
                                                 const wchar_t* module_root,
                                                 const wchar_t* version_dir, wchar_t* words,
                                                 int32_t capacity);
#endif

#ifdef __cplusplus
}
#endif

#endif /* VCHECK_H */
