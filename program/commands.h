// The program's commands; each returns the process exit status.
#ifndef VCHECK_PROGRAM_COMMANDS_H
#define VCHECK_PROGRAM_COMMANDS_H

#include "host.h"

namespace program {

// Exit statuses of the check, as rpmdev-vercmp gives them.
constexpr int EXIT_EQUAL = 0;
constexpr int EXIT_KEEP = 11;
constexpr int EXIT_INSTALL = 12;
constexpr int EXIT_USAGE = 2;
// --install: the module replaced whole; or nothing replaced, as it was, on a failure.
constexpr int EXIT_INSTALLED = 10;
constexpr int EXIT_FAILED = 13;
// --install --exit=agent: installed, equal and keep alike, as deployment tools take success.
constexpr int EXIT_AGENT_SUCCESS = 0;
// --read and --make-version-file: each record seen, or a file without a
// record the check sees (--make-version-file --output: EXIT_FAILED when the
// version file cannot be written).
constexpr int EXIT_SEEN = 0;
constexpr int EXIT_UNSEEN = 1;

int check_command(const os_char* module_root, const os_char* version_dir, bool quiet, bool json);
int install_command(const os_char* module_file, const os_char* module_root,
                    const os_char* version_dir, bool quiet, bool json);
int read_command(os_char* const* files, int count);
// The version file's ending, ".ver": --read reads a file so named as one.
const char* version_file_extension();
// --verify: the installed module checked against the version file's size and SHA-256.
constexpr int EXIT_WHOLE = 0;
constexpr int EXIT_NOT_WHOLE = 14;
constexpr int EXIT_CANNOT_TELL = 15;
int verify_command(const os_char* module_root, const os_char* version_dir, bool quiet,
                   bool json);
// output: where the version file is written whole; null for stdout.
int make_version_file_command(const os_char* module, const os_char* output);

}  // namespace program

#endif
