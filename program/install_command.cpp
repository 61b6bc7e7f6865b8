// vcheck --install MODULE_FILE MODULE_ROOT VERSION_DIR: the check, then the
// module replaced whole when it is older, for tools that run a command.
#include <stdio.h>

#include "check_words.h"
#include "commands.h"
#include "host.h"
#include "json_fields.h"
#include "json_text.h"
#include "replace.h"
#include "replace_words.h"

namespace program {

namespace {

int exit_status(const vcheck::replace_report& r) {
    if (vcheck::replace_failed(r.step)) return EXIT_FAILED;
    if (r.step == vcheck::replace_step::replaced) return EXIT_INSTALLED;
    return vcheck::standing_check(r).result < 0 ? EXIT_KEEP : EXIT_EQUAL;
}

void print_json(const vcheck::replace_report& r, const char* line) {
    printf("{\"outcome\": \"%s\", \"step\": \"%s\", \"result\": %ld, \"reason\": ",
           words::outcome(r), words::step_name(r.step), long(r.check.result));
    write_json_string(stdout, line);
    printf(", \"module_file\": ");
    json_path(r.module_file);
    printf(", \"module_path\": ");
    json_path(r.check.module_path);
    printf(", \"version_file_path\": ");
    json_path(r.check.version_path);
    printf(", \"installed\": ");
    json_version(r.check.installed, r.check.installed_read);
    printf(", \"wanted\": ");
    json_version(r.wanted, r.wanted_read);
    printf(", \"module_file_version\": ");
    json_version(r.source, r.source_read);
    const char* held = words::held_name(r.held.state);
    if (held != nullptr)
        printf(", \"held\": \"%s\", \"installed_size\": %lld", held,
               static_cast<long long>(r.held.size));
    else
        printf(", \"held\": null, \"installed_size\": null");
    const char* lock = words::lock_name(r.lock);
    if (lock != nullptr)
        printf(", \"lock\": \"%s\"", lock);
    else
        printf(", \"lock\": null");
    printf(", \"copy_left\": %s, \"stale_copies_removed\": %ld", r.copy_left ? "true" : "false",
           long(r.stale_removed));
    printf(", \"system_error\": ");
    if (r.error != 0)
        printf("%lu", static_cast<unsigned long>(r.error));
    else
        printf("null");
    printf("}\n");
}

}  // namespace

int install_command(const os_char* module_file, const os_char* module_root,
                    const os_char* version_dir, bool quiet, bool json) {
    vcheck::replace_report report;
    vcheck::install_module(module_file, module_root, version_dir, &report);
    const bool failed = vcheck::replace_failed(report.step);
    // -q keeps an answer quiet, never a failure.
    if (quiet && !failed) return exit_status(report);
    char line[words::REPLACE_ANSWER_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    if (json && !quiet)
        print_json(report, line);
    else if (failed)
        fprintf(stderr, "vcheck: %s\n", line);
    else
        printf("%s\n", line);
    return exit_status(report);
}

}  // namespace program
