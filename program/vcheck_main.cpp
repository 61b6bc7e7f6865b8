// vcheck: the version check from the command line, for people and scripts.
#include <stdio.h>

#include "check/check.h"
#include "check_words.h"
#include "commands.h"
#include "host.h"
#include "vcheck.h"

using program::os_char;

namespace {

const char USAGE[] =
    "usage: vcheck [-q] [--json] [--] MODULE_ROOT VERSION_DIR\n"
    "       vcheck --install [-q] [--json] [--exit=agent] [--]\n"
    "                        MODULE_FILE MODULE_ROOT VERSION_DIR\n"
    "       vcheck --verify [-q] [--json] [--] MODULE_ROOT VERSION_DIR\n"
    "       vcheck --read [--] FILE...\n"
    "       vcheck --make-version-file [--output FILE] [--] MODULE\n"
    "       vcheck --help | --version\n";

// The options, then each command's exit statuses as commands.h names them.
void print_help() {
    using namespace program;
    printf("%s\n", USAGE);
    printf(
        "Compares MODULE_ROOT%s with VERSION_DIR%s as v_check does;\n"
        "each prefix is used as given, so end a folder with a separator.\n"
        "\n"
        "  -q                  print nothing; the exit status is the answer\n"
        "  --json              print the answer as one JSON object\n"
        "  --install MODULE_FILE\n"
        "                      then install MODULE_FILE as MODULE_ROOT%s when the\n"
        "                      answer is install: copied beside it, then renamed over it\n"
        "                      in one step, so that it is replaced whole or not at all\n"
        "  --exit=agent        exit %d on every answer of --install (installed, equal,\n"
        "                      keep), as deployment tools read success; the words and\n"
        "                      --json still say which\n"
        "  --verify            say whether MODULE_ROOT%s is whole: the size and\n"
        "                      SHA-256 that VERSION_DIR%s gives\n"
        "  --read FILE...      show the version record of each file as the check reads\n"
        "                      it (a name ending in %s is read as a version file)\n"
        "  --make-version-file MODULE\n"
        "                      print a version file naming MODULE's version, size and\n"
        "                      SHA-256\n"
        "  --output FILE       with --make-version-file: write it to FILE (UTF-8), whole\n"
        "                      or not at all, in place of printing it\n"
        "  --                  end of options\n"
        "\n",
        vcheck::MODULE_FILE_NAME, vcheck::VERSION_FILE_NAME, vcheck::MODULE_FILE_NAME,
        EXIT_AGENT_SUCCESS, vcheck::MODULE_FILE_NAME, vcheck::VERSION_FILE_NAME,
        version_file_extension());
    printf(
        "Exit status of the check: %d equal, %d keep the installed module (it is\n"
        "newer, or the version file is missing or has no record), %d install (the\n"
        "module is missing, has no record, or is older), %d usage error.\n",
        EXIT_EQUAL, EXIT_KEEP, EXIT_INSTALL, EXIT_USAGE);
    printf(
        "--install: %d equal, %d keep, %d installed, %d failed (the module is as it was),\n"
        "%d usage error.\n"
        "--install --exit=agent: %d on every answer, %d failed, %d usage error.\n",
        EXIT_EQUAL, EXIT_KEEP, EXIT_INSTALLED, EXIT_FAILED, EXIT_USAGE, EXIT_AGENT_SUCCESS,
        EXIT_FAILED, EXIT_USAGE);
    printf(
        "--read and --make-version-file: %d when each record is seen, %d otherwise;\n"
        "--output: %d when FILE cannot be written (it is as it was).\n",
        EXIT_SEEN, EXIT_UNSEEN, EXIT_FAILED);
    printf(
        "--verify: %d whole, %d not whole, %d cannot tell (the version file gives no\n"
        "size and SHA-256, or names another version), %d a file cannot be read.\n",
        EXIT_WHOLE, EXIT_NOT_WHOLE, EXIT_CANNOT_TELL, EXIT_FAILED);
}

int usage_error(const char* what, const os_char* argument = nullptr) {
    char text[program::PATH_TEXT_CAPACITY];
    words::path_text(argument, text, sizeof text);
    fprintf(stderr, "vcheck: %s%s\n%s", what, text, USAGE);
    return program::EXIT_USAGE;
}

// Whether an argument is the ASCII word, in whatever form arguments come.
bool is(const os_char* arg, const char* word) {
    for (; *word != '\0'; ++arg, ++word) {
        if (*arg != static_cast<unsigned char>(*word)) return false;
    }
    return *arg == 0;
}

enum class mode { check, install, verify, read, make_version_file };

// The options that choose a command other than the check.
struct command_option {
    const char* name;
    mode command;
};
constexpr command_option COMMANDS[] = {
    {"--install", mode::install},
    {"--verify", mode::verify},
    {"--read", mode::read},
    {"--make-version-file", mode::make_version_file},
};

// The command an option chooses, or the check when it chooses none.
mode command_of(const os_char* arg) {
    for (const command_option& c : COMMANDS) {
        if (is(arg, c.name)) return c.command;
    }
    return mode::check;
}

struct options {
    mode command = mode::check;
    bool quiet = false;
    bool json = false;
    bool agent_exit = false;  // --exit=agent
    bool help = false;  // --help and --version win over everything else
    bool version = false;
    os_char** operands = nullptr;  // compacted in place in argv
    int count = 0;
    const os_char* output = nullptr;  // --output FILE
};

// Options anywhere before "--"; false after reporting a usage error.
bool parse(int argc, os_char** argv, options* o, int* status) {
    bool options_end = false;
    o->operands = argv + 1;
    for (int i = 1; i < argc; ++i) {
        os_char* arg = argv[i];
        // "-" alone is a name, as it is to other programs.
        if (options_end || arg[0] != '-' || arg[1] == 0) {
            o->operands[o->count++] = arg;
        } else if (is(arg, "--")) {
            options_end = true;
        } else if (is(arg, "-q") || is(arg, "--quiet")) {
            o->quiet = true;
        } else if (is(arg, "--json")) {
            o->json = true;
        } else if (is(arg, "--exit=agent") || is(arg, "--exit=answer")) {
            o->agent_exit = is(arg, "--exit=agent");
        } else if (is(arg, "--output")) {
            if (i + 1 == argc || o->output != nullptr) {
                *status = usage_error("--output needs one FILE");
                return false;
            }
            o->output = argv[++i];
        } else if (command_of(arg) != mode::check) {
            const mode chosen = command_of(arg);
            if (o->command != mode::check && o->command != chosen) {
                *status = usage_error("choose one of --install, --verify, --read and --make-version-file");
                return false;
            }
            o->command = chosen;
        } else if (is(arg, "--help") || is(arg, "-h")) {
            o->help = true;
        } else if (is(arg, "--version")) {
            o->version = true;
        } else {
            *status = usage_error("unknown option ", arg);
            return false;
        }
    }
    return true;
}

// --install's status as deployment tools read it: every answer a success.
int agent_status(int status, bool agent_exit) {
    return agent_exit && status != program::EXIT_FAILED ? program::EXIT_AGENT_SUCCESS : status;
}

// Whether an argument holds a double quote: the Windows command line reads
// \" as a quote mark, so "S:\" runs on into the arguments after it.
bool holds_quote(const options& o) {
    for (int i = 0; i < o.count; ++i) {
        for (const os_char* c = o.operands[i]; *c != 0; ++c) {
            if (*c == '"') return true;
        }
    }
    return false;
}

// A wrong count of operands, with the quoting hint where a quote ran them together.
int count_error(const char* what, const options& o) {
    const int status = usage_error(what);
    if (holds_quote(o))
        fprintf(stderr,
                "vcheck: hint: an argument holds a \"; a quoted folder that ends in a backslash "
                "takes the quote with it (\"S:\\\" reads as S:\" and runs on into the next "
                "argument): double the last backslash (\"S:\\\\\"), end it with a slash "
                "(\"S:/\") or leave the quotes off (S:\\)\n");
    return status;
}

int run(int argc, os_char** argv) {
    program::use_binary_stdout();
    options o;
    int status = 0;
    if (!parse(argc, argv, &o, &status)) return status;
    if (o.help) {
        print_help();
        return 0;
    }
    if (o.version) {
        printf("vcheck %s\n", VCHECK_VERSION);
        return 0;
    }
    const bool check_options = o.quiet || o.json;
    if (o.output != nullptr && o.command != mode::make_version_file)
        return usage_error("--output goes with --make-version-file alone");
    if (o.agent_exit && o.command != mode::install)
        return usage_error("--exit=agent goes with --install alone");
    switch (o.command) {
        case mode::read:
            if (check_options) return usage_error("-q and --json go with the check alone");
            if (o.count == 0) return usage_error("--read needs at least one file");
            return program::read_command(o.operands, o.count);
        case mode::make_version_file:
            if (check_options) return usage_error("-q and --json go with the check alone");
            if (o.count != 1) return usage_error("--make-version-file needs one module file");
            return program::make_version_file_command(o.operands[0], o.output);
        case mode::install:
            if (o.count != 3)
                return count_error("--install needs MODULE_FILE, MODULE_ROOT and VERSION_DIR", o);
            return agent_status(program::install_command(o.operands[0], o.operands[1],
                                                         o.operands[2], o.quiet, o.json),
                                o.agent_exit);
        case mode::verify:
            if (o.count != 2) return count_error("--verify needs MODULE_ROOT and VERSION_DIR", o);
            return program::verify_command(o.operands[0], o.operands[1], o.quiet, o.json);
        case mode::check:
            break;
    }
    if (o.count != 2) return count_error("expected MODULE_ROOT and VERSION_DIR", o);
    return program::check_command(o.operands[0], o.operands[1], o.quiet, o.json);
}

}  // namespace

#ifdef _WIN32
// Arguments in UTF-16, as Windows holds them: the C runtime's narrow argv
// would put "?" for each letter the ANSI code page lacks.
int wmain(int argc, wchar_t** argv) {
    return run(argc, argv);
}
#else
int main(int argc, char** argv) {
    return run(argc, argv);
}
#endif
