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

}  // namespace program
