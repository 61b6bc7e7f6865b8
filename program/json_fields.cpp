#include "json_fields.h"

#include <stdio.h>

#include "check_words.h"
#include "json_text.h"

namespace program {

void json_version(const vcheck::version_triple& v, bool read) {
    if (read)
        printf("[%ld, %ld, %ld]", long(v.major), long(v.minor), long(v.revision));
    else
        printf("null");
}

void json_path(const os_char* path) {
    if (path == nullptr || path[0] == 0) {
        printf("null");
        return;
    }
    char text[PATH_TEXT_CAPACITY];
    words::path_text(path, text, sizeof text);
    write_json_string(stdout, text);
}

void json_pair(const os_char* module_path, const os_char* version_path,
               const vcheck::version_triple& installed, bool installed_read,
               const vcheck::version_triple& wanted, bool wanted_read) {
    printf(", \"module_path\": ");
    json_path(module_path);
    printf(", \"version_file_path\": ");
    json_path(version_path);
    printf(", \"installed\": ");
    json_version(installed, installed_read);
    printf(", \"wanted\": ");
    json_version(wanted, wanted_read);
}

}  // namespace program
