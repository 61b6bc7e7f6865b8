// vcheck --read and --make-version-file: one file's record as the check sees it.
#include <stdio.h>

#include "check.h"
#include "check_words.h"
#include "commands.h"
#include "encoding_hint.h"
#include "file_head.h"
#include "host.h"
#include "marker_scan.h"
#include "record_inspect.h"

namespace program {

namespace {

// A name ending in ".ver", in any case.
bool is_version_file_name(const os_char* path) {
    size_t length = 0;
    while (path[length] != 0) ++length;
    if (length < 4) return false;
    const os_char* tail = path + length - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == 'v' && (tail[2] | 0x20) == 'e' &&
           (tail[3] | 0x20) == 'r';
}

// Reads the head through the check's own file layer; false with a reason.
bool inspect_file(const os_char* path, bool version_file, record_inspection* out) {
    unsigned char head[vcheck::HEAD_SIZE];
    const int32_t count = vcheck::read_file_head(path, head);
    if (count < 0) {
        char why[256];
        describe_unopenable(path, why, sizeof why);
        char text[PATH_TEXT_CAPACITY];
        words::path_text(path, text, sizeof text);
        fprintf(stderr, "vcheck: cannot open %s: %s\n", text, why);
        return false;
    }
    if (version_file)
        inspect_version_head(head, count, out);
    else
        inspect_module_head(head, count, out);
    return true;
}

void print_version(const vcheck::version_triple& v) {
    printf("version %ld.%ld.%ld", long(v.major), long(v.minor), long(v.revision));
}

// "; minor: no \"::\", read as 0" for each field the text left unset.
void print_gaps(const vcheck::field_gaps& gaps) {
    static const char* const names[] = {"major", "minor", "revision"};
    for (unsigned i = 0; i < 3; ++i) {
        const char* const separator = vcheck::FIELD_SEPARATOR;
        if (gaps.no_separator & (1u << i))
            printf("; %s: no \"%s\", read as 0", names[i], separator);
        if (gaps.no_digits & (1u << i))
            printf("; %s: no digit after \"%s\", read as 0", names[i], separator);
    }
}

// Why a record is not seen, after "no version record the check sees: ".
void print_unseen(const os_char* path, const record_inspection& r) {
    const int head = vcheck::HEAD_SIZE;
    switch (r.state) {
        case record_state::marker_at_end:
            printf("the marker at byte %ld ends on the last byte read", long(r.marker_at));
            return;
        case record_state::record_cut:
            printf("the record at byte %ld is cut short by the end of the bytes read",
                   long(r.marker_at));
            return;
        default: {
            printf("no marker in the first %d bytes", head);
            const int64_t later = find_first_marker(path);
            if (later >= 0)
                printf("; one at byte %lld, not wholly within them", static_cast<long long>(later));
            const char* hint = encoding_hint(path);
            if (hint) printf("; %s", hint);
        }
    }
}

void print_record(const os_char* path, bool version_file, const record_inspection& r) {
    char text[PATH_TEXT_CAPACITY];
    words::path_text(path, text, sizeof text);
    printf("%s: %s, ", text, version_file ? "version file" : "module");
    if (r.state == record_state::seen) {
        print_version(r.version);
        printf(", marker at byte %ld", long(r.marker_at));
        print_gaps(r.gaps);
    } else {
        printf("no version record the check sees: ");
        print_unseen(path, r);
    }
    printf("\n");
}

}  // namespace

int read_command(os_char* const* files, int count) {
    int status = 0;
    for (int i = 0; i < count; ++i) {
        const bool version_file = is_version_file_name(files[i]);
        record_inspection r;
        if (!inspect_file(files[i], version_file, &r)) {
            status = EXIT_UNSEEN;
            continue;
        }
        print_record(files[i], version_file, r);
        if (r.state != record_state::seen) status = EXIT_UNSEEN;
    }
    fflush(stdout);
    return status;
}

int make_version_file_command(const os_char* module) {
    record_inspection r;
    if (!inspect_file(module, false, &r)) return EXIT_UNSEEN;
    if (r.state != record_state::seen) {
        fflush(stdout);
        char text[PATH_TEXT_CAPACITY];
        words::path_text(module, text, sizeof text);
        fprintf(stderr, "vcheck: %s has no version record the check sees; see vcheck --read\n",
                text);
        return EXIT_UNSEEN;
    }
    const vcheck::version_triple& v = r.version;
    const char* const separator = vcheck::FIELD_SEPARATOR;
    printf("%s major%s%ld minor%s%ld revision%s%ld\n", vcheck::VERSION_MARKER, separator,
           long(v.major), separator, long(v.minor), separator, long(v.revision));
    return 0;
}

}  // namespace program
