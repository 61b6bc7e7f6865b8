// vcheck: the version check from the command line, for people and scripts.
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "file_io.h"
#include "host.h"

namespace {

const char USAGE[] =
    "usage: vcheck [-q] [--json] [--] MODULE_ROOT VERSION_DIR\n"
    "       vcheck --read [--] FILE...\n"
    "       vcheck --make-version-file [--] MODULE\n"
    "       vcheck --help | --version\n";

void print_help() {
    printf("%s\n", USAGE);
    printf(
        "Compares MODULE_ROOT%s with VERSION_DIR%s as v_check does;\n"
        "each prefix is used as given, so end a folder with a separator.\n"
        "\n"
        "  -q                  print nothing; the exit status is the answer\n"
        "  --json              print the answer as one JSON object\n"
        "  --read FILE...      show the version record of each file as the check reads\n"
        "                      it (a name ending in .ver is read as a version file)\n"
        "  --make-version-file MODULE\n"
        "                      print a version file naming MODULE's version\n"
        "  --                  end of options\n"
        "\n"
        "Exit status of the check: 0 equal, 11 keep the installed module (it is\n"
        "newer, or the version file is missing or has no record), 12 install (the\n"
        "module is missing, has no record, or is older), 2 usage error.\n"
        "--read and --make-version-file: 0 when each record is seen, 1 otherwise.\n",
        vcheck::MODULE_FILE_NAME, vcheck::VERSION_FILE_NAME);
}

int usage_error(const char* what, const char* argument) {
    fprintf(stderr, "vcheck: %s%s\n%s", what, argument, USAGE);
    return tool::EXIT_USAGE;
}

enum class mode { check, read, make_version_file };

struct options {
    mode command = mode::check;
    bool quiet = false;
    bool json = false;
    bool help = false;  // --help and --version win over everything else
    bool version = false;
    char** operands = nullptr;  // compacted in place in argv
    int count = 0;
};

// Options anywhere before "--"; false after reporting a usage error.
bool parse(int argc, char** argv, options* o, int* status) {
    bool options_end = false;
    o->operands = argv + 1;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            o->operands[o->count++] = arg;
        } else if (strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (strcmp(arg, "-q") == 0 || strcmp(arg, "--quiet") == 0) {
            o->quiet = true;
        } else if (strcmp(arg, "--json") == 0) {
            o->json = true;
        } else if (strcmp(arg, "--read") == 0 || strcmp(arg, "--make-version-file") == 0) {
            const mode wanted = arg[2] == 'r' ? mode::read : mode::make_version_file;
            if (o->command != mode::check && o->command != wanted)
                return *status = usage_error("choose --read or --make-version-file", ""), false;
            o->command = wanted;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            o->help = true;
        } else if (strcmp(arg, "--version") == 0) {
            o->version = true;
        } else {
            return *status = usage_error("unknown option ", arg), false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tool::use_binary_stdout();
    options o;
    int status = 0;
    if (!parse(argc, argv, &o, &status)) return status;
    if (o.help) return print_help(), 0;
    if (o.version) return printf("vcheck %s\n", VCHECK_VERSION), 0;
    const bool check_options = o.quiet || o.json;
    switch (o.command) {
        case mode::read:
            if (check_options) return usage_error("-q and --json go with the check alone", "");
            if (o.count == 0) return usage_error("--read needs at least one file", "");
            return tool::read_command(o.operands, o.count);
        case mode::make_version_file:
            if (check_options) return usage_error("-q and --json go with the check alone", "");
            if (o.count != 1) return usage_error("--make-version-file needs one module file", "");
            return tool::make_version_file_command(o.operands[0]);
        case mode::check:
            break;
    }
    if (o.count != 2) return usage_error("expected MODULE_ROOT and VERSION_DIR", "");
    return tool::check_command(o.operands[0], o.operands[1], o.quiet, o.json);
}
