// vcheck --read and --make-version-file: one file's record as the check sees
// it, each file opened once; a version file written whole with --output.
#include <stdio.h>

#include "check_words.h"
#include "commands.h"
#include "file_record.h"
#include "version_file_line.h"
#include "host.h"
#include "record_words.h"
#include "replace_words.h"
#include "whole_file.h"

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

// What a version file names of its module beyond the version, as text.
struct named_words {
    char text[160];
};

named_words named_text(const vcheck::module_identity& named) {
    named_words w{};
    size_t used = 0;
    if (named.sized)
        used = static_cast<size_t>(snprintf(w.text, sizeof w.text, "; the module's size %lld bytes",
                                            static_cast<long long>(named.size)));
    if (named.hashed && used < sizeof w.text) {
        char hex[2 * vcheck::SHA256_SIZE + 1];
        vcheck::sha256_hex(named.sha256, hex);
        snprintf(w.text + used, sizeof w.text - used, "; its SHA-256 %s", hex);
    }
    return w;
}

void print_record(const os_char* path, record_kind kind, const file_record& r) {
    char text[PATH_TEXT_CAPACITY];
    words::path_text(path, text, sizeof text);
    char account[words::RECORD_WORDS_CAPACITY];
    if (r.seen)
        words::seen_record(r.version, r.reading, account, sizeof account);
    else
        words::unseen_record(r.reading, r.later_marker, account, sizeof account);
    printf("%s: %s, %s%s%s\n", text, kind == record_kind::version_file ? "version file" : "module",
           r.seen ? "" : "no version record the check sees: ", account, named_text(r.named).text);
}

// The line and its end written to output whole, or not at all.
int write_version_file(const os_char* output, char* line, int length) {
#ifdef _WIN32
    line[length++] = '\r';
#endif
    line[length++] = '\n';
    vcheck::system_error error = 0;
    if (vcheck::write_whole_file(output, reinterpret_cast<const unsigned char*>(line), length,
                                 &error))
        return 0;
    char text[PATH_TEXT_CAPACITY];
    words::path_text(output, text, sizeof text);
    char why[512] = "it names no file, or is too long";
    if (error != 0) words::system_error_text(error, why, sizeof why);
    fprintf(stderr, "vcheck: cannot write %s: %s; it is as it was\n", text, why);
    return EXIT_FAILED;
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

int make_version_file_command(const os_char* module, const os_char* output) {
    file_record r;
    vcheck::module_identity whole;
    vcheck::read_whole_module(module, &r, &whole);
    char text[PATH_TEXT_CAPACITY];
    words::path_text(module, text, sizeof text);
    if (!r.opened || !whole.hashed) {
        char why[256];
        describe_unopenable(module, why, sizeof why);
        fprintf(stderr, "vcheck: cannot read %s: %s\n", text, r.opened ? "a read failed" : why);
        return EXIT_UNSEEN;
    }
    if (!r.seen) {
        fprintf(stderr, "vcheck: %s has no version record the check sees; see vcheck --read\n",
                text);
        return EXIT_UNSEEN;
    }
    // UTF-8 with no byte-order mark, and the line end of the system's text files.
    char line[256];
    const int n = vcheck::format_version_file_record(r.version, whole, line, sizeof line - 2);
    if (output == nullptr) {
        printf("%s\n", line);
        return 0;
    }
    return write_version_file(output, line, n);
}

}  // namespace program
