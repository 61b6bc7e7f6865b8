// vcheck MODULE_ROOT VERSION_DIR: run the check and say what it found.
#include <stdio.h>

#include "check.h"
#include "file_io.h"

namespace {

void print_version(const vcheck::version_triple& v) {
    printf("%ld.%ld.%ld", static_cast<long>(v.major), static_cast<long>(v.minor),
           static_cast<long>(v.revision));
}

const char* word_for(int32_t result) {
    return result > 0 ? "install" : result < 0 ? "keep" : "equal";
}

void print_comparison(const vcheck::check_report& r) {
    printf("installed ");
    print_version(r.installed);
    printf(r.result > 0   ? " is older than "
           : r.result < 0 ? " is newer than "
                          : " is the same as ");
    print_version(r.wanted);
}

void print_reason(const vcheck::check_report& r, const char* module_root, const char* version_dir) {
    using vcheck::check_step;
    switch (r.decided_by) {
        case check_step::module_unopenable:
            if (r.module_path[0] == '\0')
                return (void)printf("module root too long: %s", module_root);
            return (void)printf("no installed module at %s", r.module_path);
        case check_step::version_unopenable:
            if (r.version_path[0] == '\0')
                return (void)printf("version folder too long: %s", version_dir);
            return (void)printf("no version file at %s", r.version_path);
        case check_step::module_no_record:
            return (void)printf("no version record in %s", r.module_path);
        case check_step::version_no_marker:
            return (void)printf("no version record in %s", r.version_path);
        case check_step::compared:
            return print_comparison(r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr,
                "usage: vcheck MODULE_ROOT VERSION_DIR\n"
                "  compares MODULE_ROOT%s with VERSION_DIR%s\n"
                "  (end each folder with a separator)\n",
                vcheck::MODULE_FILE_NAME, vcheck::VERSION_FILE_NAME);
        return 2;
    }
    vcheck::check_report report;
    vcheck::run_check(argv[1], argv[2], &report);
    printf("%ld  %s: ", static_cast<long>(report.result), word_for(report.result));
    print_reason(report, argv[1], argv[2]);
    printf("\n");
    return 0;
}
