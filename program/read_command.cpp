// vcheck --read and --make-version-file: one file's record as the check sees
// it, each file opened once; a version file written whole with --output.
#include <stdio.h>
#include <string.h>

#include "check/check.h"
#include "check_words.h"
#include "commands.h"
#include "file/error_text.h"
#include "host.h"
#include "line.h"
#include "record_words.h"
#include "replace/file_record.h"
#include "replace/version_file_line.h"
#include "replace/whole_file.h"
#include "replace_words.h"

namespace program {

namespace {

using vcheck::file_record;
using vcheck::record_kind;

// An ASCII letter in lower case; any other character as it is.
int folded(int c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// A name ending as the version file's does, in any case.
bool is_version_file_name(const os_char* path) {
    const char* extension = version_file_extension();
    const size_t n = strlen(extension);
    size_t length = 0;
    while (path[length] != 0) ++length;
    if (length < n) return false;
    const os_char* tail = path + length - n;
    for (size_t i = 0; i < n; ++i) {
        if (folded(tail[i]) != folded(static_cast<unsigned char>(extension[i]))) return false;
    }
    return true;
}

// The file's record through the check's own reader; false, said on stderr,
// when the file cannot be opened.
bool read_record(const os_char* path, record_kind kind, bool look_further, file_record* out) {
    vcheck::read_file_record(path, kind, look_further, out);
    if (out->opened) return true;
    char why[256];
    words::open_failure_text(out->why, why, sizeof why);
    char text[PATH_TEXT_CAPACITY];
    words::path_text(path, text, sizeof text);
    fprintf(stderr, "vcheck: cannot open %s: %s\n", text, why);
    return false;
}

// What a version file names of its module beyond the version, as text.
struct identity_words {
    char text[160];
};

identity_words identity_text(const vcheck::module_identity& expected) {
    identity_words w{};
    words::line l = words::empty_line(w.text, sizeof w.text);
    if (expected.sized) {
        l.add_count("; the module's size ", expected.size);
        l.add(" bytes");
    }
    if (expected.hashed) {
        char hex[2 * vcheck::SHA256_SIZE + 1];
        vcheck::sha256_hex(expected.sha256, hex);
        l.add("; its SHA-256 ");
        l.add(hex);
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
           r.seen ? "" : "no version record the check sees: ", account,
           identity_text(r.expected).text);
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
        return EXIT_SEEN;
    char text[PATH_TEXT_CAPACITY];
    words::path_text(output, text, sizeof text);
    char why[512] = "it names no file, or is too long";
    if (error != 0) vcheck::system_error_text(error, why, sizeof why);
    fprintf(stderr, "vcheck: cannot write %s: %s; it is as it was\n", text, why);
    return EXIT_FAILED;
}

}  // namespace

const char* version_file_extension() {
    return strrchr(vcheck::VERSION_FILE_NAME, '.');
}

int read_command(os_char* const* files, int count) {
    int status = EXIT_SEEN;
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
        words::open_failure_text(r.why, why, sizeof why);
        fprintf(stderr, "vcheck: cannot read %s: %s\n", text, r.opened ? "a read failed" : why);
        return EXIT_UNSEEN;
    }
    if (!r.seen) {
        fprintf(stderr, "vcheck: %s has no version record the check sees; see vcheck --read\n",
                text);
        return EXIT_UNSEEN;
    }
    // UTF-8 with no byte-order mark, and room for the line end of the
    // system's text files; a line cut short is never given.
    char line[256];
    const int n = vcheck::format_version_file_record(r.version, whole, line, sizeof line - 2);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line - 2) {
        fprintf(stderr, "vcheck: the record line for %s does not fit; nothing written\n", text);
        return EXIT_FAILED;
    }
    if (output == nullptr) {
        printf("%s\n", line);
        return EXIT_SEEN;
    }
    return write_version_file(output, line, n);
}

}  // namespace program
