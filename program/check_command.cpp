// vcheck MODULE_ROOT VERSION_DIR: the check as v_check runs it, told.
#include <stdio.h>
#include <string.h>

#include "check/check.h"
#include "check_words.h"
#include "commands.h"
#include "host.h"
#include "json_fields.h"
#include "json_text.h"

namespace program {

namespace {

using os_check_report = vcheck::basic_check_report<os_char>;
using vcheck::check_step;

int exit_status(int32_t result) {
    return result > 0 ? EXIT_INSTALL : result < 0 ? EXIT_KEEP : EXIT_EQUAL;
}

void print_json(const os_check_report& r, const char* why) {
    printf("{\"result\": %ld, \"verdict\": \"%s\", \"reason\": ", long(r.result),
           words::verdict(r.result));
    write_json_string(stdout, why);
    json_pair(r.module_path, r.version_path, r.installed, r.installed_read, r.wanted,
              r.wanted_read);
    printf("}\n");
}

// A folder named without its separator is joined onto its last letter.
void hint_separator(const os_char* prefix) {
    // A prefix may rightly end in part of a name, so the hint appears only when it names an
    // existing folder.
    if (ends_with_separator(prefix) || !is_folder(prefix)) return;
    char text[PATH_TEXT_CAPACITY];
    words::path_text(prefix, text, sizeof text);
    // Hints go to stderr, which keeps stdout to the one answer, line or JSON, that a caller may
    // parse.
    fprintf(stderr,
            "vcheck: hint: %s is a folder but does not end with a separator; "
            "to look inside it, pass %s%c\n",
            text, text, preferred_separator());
}

}  // namespace

int check_command(const os_char* module_root, const os_char* version_dir, bool quiet, bool json) {
    os_check_report report;
    vcheck::run_check(module_root, version_dir, &report);
    if (quiet) return exit_status(report.result);
    hint_separator(report.module_root);
    hint_separator(report.version_dir);
    char why[words::REASON_CAPACITY];
    words::reason(report, why, sizeof why);
    if (json) {
        print_json(report, why);
    } else {
        char line[words::ANSWER_CAPACITY];
        words::answer(report.result, why, line, sizeof line);
        printf("%s\n", line);
    }
    return exit_status(report.result);
}

}  // namespace program
