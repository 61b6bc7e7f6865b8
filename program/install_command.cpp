// vcheck --install MODULE_FILE MODULE_ROOT VERSION_DIR: the check, then the
// module replaced whole when it is older, for tools that run a command.
#include <stdio.h>
#include <string.h>

#include "check_words.h"
#include "commands.h"
#include "host.h"
#include "json_fields.h"
#include "json_text.h"
#include "replace/replace.h"
#include "replace_words.h"

namespace program {

namespace {

// The outcome's status, in the order of replace_outcome.
constexpr int OUTCOME_STATUS[] = {EXIT_FAILED, EXIT_INSTALLED, EXIT_EQUAL, EXIT_KEEP};
static_assert(sizeof OUTCOME_STATUS / sizeof OUTCOME_STATUS[0] ==
                  static_cast<size_t>(vcheck::replace_outcome::keep) + 1,
              "a status for every outcome");

int exit_status(const vcheck::replace_report& r) {
    return OUTCOME_STATUS[static_cast<int>(r.outcome)];
}

void print_json(const vcheck::replace_report& r, const char* line) {
    // result and reason both of the look whose answer stands.
    printf("{\"outcome\": \"%s\", \"step\": \"%s\", \"result\": %ld, \"reason\": ",
           words::outcome_name(r.outcome), words::step_name(r.step), long(r.check.result));
    // The check's own sentence, as the check's --json gives it; the whole line in words.
    char why[words::REASON_CAPACITY];
    words::reason(r.check, why, sizeof why);
    write_json_string(stdout, why);
    printf(", \"words\": ");
    write_json_string(stdout, line);
    printf(", \"module_file\": ");
    json_path(r.module_file);
    const vcheck::path_check_report& c = r.check;
    json_pair(c.module_path, c.version_path, c.installed, c.installed_read, c.wanted,
              c.wanted_read);
    printf(", \"module_file_version\": ");
    json_version(r.source, r.source_read);
    const char* verdict = words::verdict_name(r.compared.verdict);
    if (verdict != nullptr)
        printf(", \"held\": \"%s\", \"installed_size\": %lld", verdict,
               static_cast<long long>(r.compared.size));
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

// A module root that --install builds in: a folder that stands and ends with
// a separator, so that system below it is all it makes. Otherwise the
// refusal in words, and in JSON too when asked for.
bool root_usable(const os_char* root, bool json) {
    const bool ends = ends_with_separator(root);
    if (ends && is_folder(root)) return true;
    char text[PATH_TEXT_CAPACITY];
    words::path_text(root, text, sizeof text);
    char why[2 * PATH_TEXT_CAPACITY + 160];
    if (!ends && is_folder(root))
        snprintf(why, sizeof why,
                 "the module root %s is a folder but does not end with a separator; to "
                 "install below it, pass %s%c",
                 text, text, preferred_separator());
    else if (!ends)
        snprintf(why, sizeof why, "the module root %s does not end with a separator", text);
    else
        snprintf(why, sizeof why,
                 "the module root %s is not a folder that stands; --install makes system "
                 "below it, never the root",
                 text);
    fprintf(stderr, "vcheck: error: %s; nothing installed\n", why);
    if (json) {
        printf("{\"outcome\": \"error\", \"step\": \"root_unusable\", \"reason\": ");
        write_json_string(stdout, why);
        printf("}\n");
    }
    return false;
}

// "13  failed: " and the failure's words, so that a log of stdout alone reads it too.
void print_failure(const char* line) {
    const char* failure = strncmp(line, "error: ", 7) == 0 ? line + 7 : line;
    printf("%d  failed: %s\n", EXIT_FAILED, failure);
}

}  // namespace

int install_command(const os_char* module_file, const os_char* module_root,
                    const os_char* version_dir, bool quiet, bool json) {
    if (!root_usable(module_root, json && !quiet)) return EXIT_FAILED;
    vcheck::replace_report report;
    vcheck::replace_module(module_file, module_root, version_dir, &report,
                           vcheck::replace_job::install);
    const bool failed = report.outcome == vcheck::replace_outcome::failed;
    // -q keeps an answer quiet, never a failure.
    if (quiet && !failed) return exit_status(report);
    char line[words::REPLACE_ANSWER_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    if (json && !quiet) {
        print_json(report, line);
    } else if (failed) {
        if (!quiet) print_failure(line);
        // In order where both streams go to one file, as 2>&1 makes them.
        fflush(stdout);
        fprintf(stderr, "vcheck: %s\n", line);
    } else {
        printf("%s\n", line);
    }
    return exit_status(report);
}

}  // namespace program
