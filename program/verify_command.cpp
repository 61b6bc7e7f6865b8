// vcheck --verify MODULE_ROOT VERSION_DIR: whether the installed module is
// whole by the size and SHA-256 that the version file gives, for support
// staff and scripts that look at a server after the fact.
#include <stdio.h>
#include <string.h>

#include "check/check.h"
#include "check_words.h"
#include "commands.h"
#include "host.h"
#include "json_fields.h"
#include "json_text.h"
#include "record_words.h"
#include "replace/file_record.h"
#include "replace/folder_opener.h"
#include "replace_words.h"

namespace program {

namespace {

using os_check_report = vcheck::basic_check_report<os_char>;
using vcheck::check_step;

// failed is set by read_both, before anything is compared; cannot_tell is set by compare, when
// both files were read but what the version file names does not settle the question.
enum class verdict { whole, not_whole, cannot_tell, failed };

// Filled in steps: run_check sets check and opened, read_both the two records and actual, and
// compare the outcome and why when read_both has not already done so.
struct verification {
    os_check_report check;          // the paths, and why a file is not there
    vcheck::module_folder_opener opened;  // the module's folder, which every look goes through
    vcheck::file_record version;    // the version file, with what it names
    vcheck::file_record module;     // the installed module's record
    vcheck::module_identity actual;  // its size and digest over every byte
    verdict outcome;
    char why[PATH_TEXT_CAPACITY + words::REASON_CAPACITY + 256];
};

const char* outcome_name(verdict v) {
    switch (v) {
        case verdict::whole:
            return "whole";
        case verdict::not_whole:
            return "not_whole";
        case verdict::cannot_tell:
            return "cannot_tell";
        case verdict::failed:
            break;
    }
    return "error";
}

int exit_status(verdict v) {
    switch (v) {
        case verdict::whole:
            return EXIT_WHOLE;
        case verdict::not_whole:
            return EXIT_NOT_WHOLE;
        case verdict::cannot_tell:
            return EXIT_CANNOT_TELL;
        case verdict::failed:
            break;
    }
    return EXIT_FAILED;
}

bool same_version(const vcheck::version_triple& a, const vcheck::version_triple& b) {
    return a.major == b.major && a.minor == b.minor && a.revision == b.revision;
}

// Both files read: the version file's, then the whole module.
bool read_both(verification* v) {
    const os_check_report& c = v->check;
    // Each test that fails writes why and sets failed before it returns false, so that
    // verify_command has a text to print and does not call compare.
    if (vcheck::folder_refused_as_link(v->opened)) {
        words::folder_link_text(c, v->why, sizeof v->why);
        v->outcome = verdict::failed;
        return false;
    }
    // Comes before the broader test below, which takes module_unopenable too and would give the
    // general reason instead.
    if (c.decided_by == check_step::module_unopenable &&
        v->opened.why.fault != vcheck::open_fault::refused) {
        words::not_module_text(c.module_path, v->why, sizeof v->why);
        v->outcome = verdict::failed;
        return false;
    }
    // An empty path is what the check leaves when a prefix is null or too long to fit. The check's
    // other answers, such as a missing record or versions that differ, go on from here, because
    // --verify asks about the module's bytes and not about what to install.
    if (c.module_path[0] == 0 || c.version_path[0] == 0 ||
        c.decided_by == check_step::module_unopenable ||
        c.decided_by == check_step::version_unopenable) {
        words::reason(c, v->why, sizeof v->why);
        v->outcome = verdict::failed;
        return false;
    }
    // Read before the module because the size it names is passed to read_installed_module.
    vcheck::read_file_record(c.version_path, vcheck::record_kind::version_file, false, &v->version);
    const vcheck::module_identity& expected = v->version.expected;
    if (v->version.seen && expected.fault != vcheck::identity_fault::none) {
        words::field_fault_text(c.version_path, expected, v->why, sizeof v->why);
        v->outcome = verdict::failed;
        return false;
    }
    // -1 stands for no size named. The module is read through the folder opened for the check, not
    // by its full path again.
    vcheck::read_installed_module(v->opened.folder, expected.sized ? expected.size : -1, &v->module,
                                  &v->actual);
    char path[PATH_TEXT_CAPACITY];
    // A missing record is reported ahead of an unread module, for without it there is nothing to
    // compare with.
    if (!v->version.seen) {
        words::path_text(c.version_path, path, sizeof path);
        // Where the record went astray, or that the file was saved as UTF-16.
        char hint[words::RECORD_WORDS_CAPACITY];
        words::unseen_hint(v->version.reading, hint, sizeof hint);
        snprintf(v->why, sizeof v->why, "no version record in %s%s", path, hint);
    } else if (!v->actual.sized) {
        words::path_text(c.module_path, path, sizeof path);
        snprintf(v->why, sizeof v->why, "cannot read all of %s", path);
    } else {
        return true;
    }
    v->outcome = verdict::failed;
    return false;
}

// The module checked against the size and digest the version file names.
void compare(verification* v) {
    const vcheck::module_identity& expected = v->version.expected;
    const vcheck::version_triple& wanted = v->version.version;
    char path[PATH_TEXT_CAPACITY];
    words::path_text(v->check.version_path, path, sizeof path);
    char* text = v->why;
    const size_t size = sizeof v->why;
    // The version comes first, as a size and digest describe one version: with 4.2.7 installed and
    // 4.2.8 named, a difference says nothing about damage. A module with no record is not stopped
    // here and goes on to the size and digest.
    if (v->module.seen && !same_version(v->module.version, wanted)) {
        snprintf(text, size, "installed %ld.%ld.%ld is not the %ld.%ld.%ld that %s names",
                 long(v->module.version.major), long(v->module.version.minor),
                 long(v->module.version.revision), long(wanted.major), long(wanted.minor),
                 long(wanted.revision), path);
        v->outcome = verdict::cannot_tell;
    } else if (expected.sized && expected.size != v->actual.size) {
        // A different size is enough, even when the version file gives no SHA-256.
        snprintf(text, size, "the installed module has %lld bytes, where %s names %lld",
                 static_cast<long long>(v->actual.size), path,
                 static_cast<long long>(expected.size));
        v->outcome = verdict::not_whole;
    } else if (!expected.sized || !expected.hashed) {
        // Either field missing leads here; a size that agrees does not show the module whole
        // without the digest.
        snprintf(text, size,
                 "%s gives no size and SHA-256 of the module "
                 "(vcheck --make-version-file writes them)",
                 path);
        v->outcome = verdict::cannot_tell;
    } else if (memcmp(expected.sha256, v->actual.sha256, sizeof expected.sha256) != 0) {
        snprintf(text, size,
                 "the installed module has the %lld bytes that %s names, but another SHA-256",
                 static_cast<long long>(expected.size), path);
        v->outcome = verdict::not_whole;
    } else {
        snprintf(text, size, "the installed module is the %lld bytes that %s names",
                 static_cast<long long>(expected.size), path);
        v->outcome = verdict::whole;
    }
}

void json_digest(const vcheck::module_identity& id) {
    if (!id.hashed) {
        printf("null");
        return;
    }
    // Two hex digits a byte and the NUL: 65 characters for SHA-256's 32 bytes.
    char hex[2 * vcheck::SHA256_SIZE + 1];
    vcheck::sha256_hex(id.sha256, hex);
    printf("\"%s\"", hex);
}

void json_size(const vcheck::module_identity& id) {
    if (id.sized)
        printf("%lld", static_cast<long long>(id.size));
    else
        printf("null");
}

void print_json(const verification& v) {
    printf("{\"outcome\": \"%s\", \"reason\": ", outcome_name(v.outcome));
    write_json_string(stdout, v.why);
    json_pair(v.check.module_path, v.check.version_path, v.module.version, v.module.seen,
              v.version.version, v.version.seen);
    printf(", \"size\": ");
    json_size(v.actual);
    printf(", \"wanted_size\": ");
    json_size(v.version.expected);
    printf(", \"sha256\": ");
    json_digest(v.actual);
    printf(", \"wanted_sha256\": ");
    json_digest(v.version.expected);
    printf("}\n");
}

}  // namespace

int verify_command(const os_char* module_root, const os_char* version_dir, bool quiet,
                   bool json) {
    // Static, so the path buffers stay off the stack; calls share it, and two at once would
    // overwrite each other.
    static verification v;
    // Clears what an earlier call left, and must come before the check runs, since the opener
    // fills opened.
    v = verification{};
    const vcheck::module_opener<os_char> opener = vcheck::folder_opener(&v.opened);
    vcheck::run_check(module_root, version_dir, &v.check, nullptr, &opener);
    if (read_both(&v)) compare(&v);
    // read_both still reads through this folder, so it is closed only now, and on failure too.
    vcheck::close_module_folder(v.opened.folder);
    // With --json a failure goes to stdout as an object; with -q it goes to stderr as text, even
    // if --json was given.
    const bool failed = v.outcome == verdict::failed;
    // -q keeps an answer quiet, never a failure.
    if (json && !quiet)
        print_json(v);
    else if (failed)
        fprintf(stderr, "vcheck: error: %s\n", v.why);
    else if (!quiet)
        printf("%s: %s\n", outcome_name(v.outcome), v.why);
    return exit_status(v.outcome);
}

}  // namespace program
