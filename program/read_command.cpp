// vcheck --read and --make-version-file: one file's record as the check sees
// it, each file opened once.
#include <stdio.h>

#include "check_words.h"
#include "commands.h"
#include "file_record.h"
#include "host.h"
#include "record_words.h"

namespace program {

namespace {

using vcheck::file_record;
using vcheck::record_kind;

// A name ending in ".ver", in any case.
bool is_version_file_name(const os_char* path) {
    size_t length = 0;
    while (path[length] != 0) ++length;
    if (length < 4) return false;
    const os_char* tail = path + length - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == 'v' && (tail[2] | 0x20) == 'e' &&
           (tail[3] | 0x20) == 'r';
}

// The file's record through the check's own reader; false, said on stderr,
// when the file cannot be opened.
bool read_record(const os_char* path, record_kind kind, bool look_further, file_record* out) {
    vcheck::read_file_record(path, kind, look_further, out);
    if (out->opened) return true;
    char why[256];
    describe_unopenable(path, why, sizeof why);
    char text[PATH_TEXT_CAPACITY];
    words::path_text(path, text, sizeof text);
    fprintf(stderr, "vcheck: cannot open %s: %s\n", text, why);
    return false;
}

void print_record(const os_char* path, record_kind kind, const file_record& r) {
    char text[PATH_TEXT_CAPACITY];
    words::path_text(path, text, sizeof text);
    char account[words::RECORD_WORDS_CAPACITY];
    if (r.seen)
        words::seen_record(r.version, r.reading, account, sizeof account);
    else
        words::unseen_record(r.reading, r.later_marker, account, sizeof account);
    printf("%s: %s, %s%s\n", text, kind == record_kind::version_file ? "version file" : "module",
           r.seen ? "" : "no version record the check sees: ", account);
}

}  // namespace

int read_command(os_char* const* files, int count) {
    int status = 0;
    for (int i = 0; i < count; ++i) {
        const record_kind kind =
            is_version_file_name(files[i]) ? record_kind::version_file : record_kind::module;
        file_record r;
        if (!read_record(files[i], kind, true, &r)) {
            status = EXIT_UNSEEN;
            continue;
        }
        print_record(files[i], kind, r);
        if (!r.seen) status = EXIT_UNSEEN;
    }
    fflush(stdout);
    return status;
}

int make_version_file_command(const os_char* module) {
    file_record r;
    if (!read_record(module, record_kind::module, false, &r)) return EXIT_UNSEEN;
    if (!r.seen) {
        char text[PATH_TEXT_CAPACITY];
        words::path_text(module, text, sizeof text);
        fprintf(stderr, "vcheck: %s has no version record the check sees; see vcheck --read\n",
                text);
        return EXIT_UNSEEN;
    }
    char line[128];
    vcheck::format_version_file_record(r.version, line, sizeof line);
    printf("%s\n", line);
    return 0;
}

}  // namespace program
