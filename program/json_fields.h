// The JSON values that the check's and the install's objects share.
#ifndef VCHECK_PROGRAM_JSON_FIELDS_H
#define VCHECK_PROGRAM_JSON_FIELDS_H

#include "check/check.h"
#include "host.h"

namespace program {

// [major, minor, revision] on stdout, or null when the record was not read.
void json_version(const vcheck::version_triple& v, bool read);

// A path as a JSON string on stdout, or null when there is none.
void json_path(const os_char* path);

// The fields every command's object gives of the pair, each after ", ":
// "module_path", "version_file_path", "installed" and "wanted".
void json_pair(const os_char* module_path, const os_char* version_path,
               const vcheck::version_triple& installed, bool installed_read,
               const vcheck::version_triple& wanted, bool wanted_read);

}  // namespace program

#endif
