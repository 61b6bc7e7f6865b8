#include "replace_words.h"

#include <stdio.h>
#include <string.h>

#include "file/error_text.h"
#include "line.h"
#include "record_words.h"
#include "replace/unopened_module.h"

namespace words {

namespace {

using vcheck::replace_step;

// JSON's names in each enum's order; null where JSON gives null.
constexpr const char* VERDICT_NAMES[] = {nullptr, "whole", "torn", "rebuilt", nullptr};
static_assert(sizeof VERDICT_NAMES / sizeof VERDICT_NAMES[0] ==
                  static_cast<size_t>(vcheck::module_verdict::unread) + 1,
              "a name for every verdict");
constexpr const char* OUTCOME_NAMES[] = {"error", "installed", "equal", "keep"};
static_assert(sizeof OUTCOME_NAMES / sizeof OUTCOME_NAMES[0] ==
                  static_cast<size_t>(vcheck::replace_outcome::keep) + 1,
              "a name for every outcome");
constexpr const char* LOCK_NAMES[] = {nullptr,      "held",   "busy",     "unoffered",
                                      "name_taken", "failed", "exclusive"};
static_assert(sizeof LOCK_NAMES / sizeof LOCK_NAMES[0] ==
                  static_cast<size_t>(vcheck::lock_state::exclusive) + 1,
              "a name for every lock state");

template <typename Enum, size_t N>
const char* name_of(const char* const (&names)[N], Enum value) {
    const size_t at = static_cast<size_t>(value);
    return at < N ? names[at] : nullptr;
}

// ": " and the system's words for the error.
void add_error(line* l, vcheck::system_error error) {
    char text[512];
    vcheck::system_error_text(error, text, sizeof text);
    l->add(": ");
    l->add(text);
}

// ": " and why a file did not open: the system's words, or what stood there.
void add_open_failure(line* l, const vcheck::replace_report& r) {
    char text[512];
    open_failure_text(vcheck::open_failure{r.unopened_as, r.error}, text, sizeof text);
    l->add(": ");
    l->add(text);
}

// The module file as the user knows it.
void add_module_file(line* l, const vcheck::replace_report& r) {
    if (r.module_file_named != nullptr) return l->add(r.module_file_named);
    l->add_path(r.module_file);
}

// What could not be done, the path it was done to, and the system's words.
void add_failure(line* l, const char* words, const vcheck::path_char* path,
                 vcheck::system_error error) {
    l->add(words);
    l->add_path(path);
    add_error(l, error);
}

void not_module(const vcheck::path_char* module_path, line* l) {
    l->add("a folder, a link or a device stands at ");
    l->add_path(module_path);
    l->add(", not the module");
}

// Why a module that stands is left alone.
void add_unopened(vcheck::unopened kind, const vcheck::path_char* module_path,
                  vcheck::system_error error, line* l) {
    if (kind == vcheck::unopened::kept_open)
        return add_failure(l, "another program kept the installed module open: ", module_path,
                           error);
    if (kind == vcheck::unopened::unreadable) {
        add_failure(l, "a module stands at ", module_path, error);
        return l->add(", but it cannot be read, so it is never taken for a missing one");
    }
    not_module(module_path, l);
}

// The module's folder, a link that is never followed, and what to pass instead.
void folder_link(const vcheck::path_check_report& c, line* l) {
    vcheck::path_char folder[vcheck::PATH_CAPACITY];
    const size_t end = c.module_name_at - 1;
    for (size_t i = 0; i < end; ++i) folder[i] = c.module_path[i];
    folder[end] = 0;
    l->add("the module's folder ");
    l->add_path(folder);
    l->add(" is a link, which an install never follows, so nothing was written; pass as the "
           "module root the folder whose own system folder holds the module");
}

// A version file's size or digest that an install cannot take.
void field_fault(const vcheck::path_char* version_path, const vcheck::module_identity& expected,
                 line* l) {
    l->add_path(version_path);
    const bool repeated = expected.fault == vcheck::identity_fault::repeated;
    l->add(repeated ? " gives its " : " gives a malformed ");
    l->add(expected.faulty_field);
    l->add(repeated
               ? " field twice"
               : " field (a size is decimal digits, a digest 64 hex digits, each ending at a "
                 "space or the line's end)");
}

// A version file that could not be opened: in the check's words when none
// stands there, else with the system's.
void broken_media(const vcheck::replace_report& r, line* l) {
    l->add("the media is broken: ");
    if (r.unopened_as != vcheck::open_fault::refused ||
        (r.error != 0 && !vcheck::name_missing(r.error))) {
        l->add("cannot open the version file ");
        l->add_path(r.check.version_path);
        return add_open_failure(l, r);
    }
    char why[REASON_CAPACITY];
    vcheck::path_check_report c = r.check;
    if (c.decided_by != vcheck::check_step::version_dir_refused)
        c.decided_by = vcheck::check_step::version_unopenable;
    reason(c, why, sizeof why);
    l->add(why);
}

// The failures said as what could not be done, the file it was done to (the
// module, or the copy) and the system's words.
struct plain_words {
    replace_step step;
    const char* words;
    bool of_copy;
};
constexpr plain_words PLAIN_FAILURES[] = {
    {replace_step::module_unread, "cannot read the installed module whole: ", false},
    {replace_step::folder_unmade, "cannot make the folder of ", false},
    {replace_step::folder_unopened, "cannot open the folder of ", false},
    {replace_step::temp_unmade, "cannot create a temporary file beside ", false},
    {replace_step::temp_unwritten, "cannot write the copy ", true},
    {replace_step::temp_unflushed, "cannot flush the copy ", true},
    {replace_step::permissions_unset, "cannot give the copy what was set on ", false},
    {replace_step::module_read_only, "cannot clear the read-only mark of ", false},
    {replace_step::swap_failed, "cannot rename the copy over ", false},
};

void plain_failure(const vcheck::replace_report& r, line* l) {
    for (const plain_words& f : PLAIN_FAILURES) {
        if (f.step == r.step)
            return add_failure(l, f.words, f.of_copy ? r.temp_path : r.check.module_path, r.error);
    }
}

// Why the step failed, naming the files it was about.
void failure(const vcheck::replace_report& r, line* l) {
    const vcheck::path_check_report& c = r.check;
    switch (r.step) {
        case replace_step::root_refused: {
            // The check's own words for the prefix it refused.
            char why[REASON_CAPACITY];
            reason(c, why, sizeof why);
            l->add("cannot name the module: ");
            return l->add(why);
        }
        case replace_step::version_unopenable:
            return broken_media(r, l);
        case replace_step::no_wanted_version: {
            l->add("the media is broken: no version record in ");
            l->add_path(c.version_path);
            char hint[RECORD_WORDS_CAPACITY];
            unseen_hint(c.version_reading, hint, sizeof hint);
            return l->add(hint);
        }
        case replace_step::version_field_malformed:
            l->add("the media is broken: ");
            return field_fault(c.version_path, r.expected, l);
        case replace_step::module_not_file:
            return add_unopened(vcheck::unopened::not_a_file, c.module_path, r.error, l);
        case replace_step::module_unreadable:
            return add_unopened(vcheck::unopened::unreadable, c.module_path, r.error, l);
        case replace_step::module_kept_open:
            return add_unopened(vcheck::unopened::kept_open, c.module_path, r.error, l);
        case replace_step::folder_is_link:
            return folder_link(c, l);
        case replace_step::source_unopenable:
            l->add("cannot open the module file ");
            add_module_file(l, r);
            return add_open_failure(l, r);
        case replace_step::source_no_record:
            l->add("no version record in the module file ");
            return add_module_file(l, r);
        case replace_step::source_mismatch:
            // The two versions first, where a status line that cuts the rest still shows them.
            l->add("mismatched media: the module is ");
            l->add_version(r.source);
            l->add(" but " VCHECK_VERSION_FILE_NAME " names ");
            l->add_version(c.wanted);
            l->add(" (the module file ");
            add_module_file(l, r);
            l->add(", the version file ");
            l->add_path(c.version_path);
            return l->add("); a mismatched pair is never installed");
        case replace_step::source_unread:
            l->add("cannot read the module file ");
            add_module_file(l, r);
            return add_error(l, r.error);
        case replace_step::temp_short:
            l->add("the copy ");
            l->add_path(r.temp_path);
            l->add(" does not hold every byte of the module file");
            // Where even its size could not be read, the system says why.
            if (r.error != 0) add_error(l, r.error);
            return;
        case replace_step::lock_unheld:
            if (r.lock == vcheck::lock_state::busy)
                return add_failure(l, "another installer kept replacing ", c.module_path, r.error);
            return add_failure(l, "cannot lock the replace of ", c.module_path, r.error);
        case replace_step::copy_replaced:
            l->add("the copy ");
            l->add_path(r.temp_path);
            return l->add(" was replaced by another file before the swap; it is never installed");
        case replace_step::folder_unflushed:
            l->add("the new module stands at ");
            l->add_path(c.module_path);
            l->add(", but its folder could not be flushed");
            add_error(l, r.error);
            return l->add("; a power cut may bring back the old one: run the install again");
        case replace_step::module_unread:
        case replace_step::folder_unmade:
        case replace_step::folder_unopened:
        case replace_step::temp_unmade:
        case replace_step::temp_unwritten:
        case replace_step::temp_unflushed:
        case replace_step::permissions_unset:
        case replace_step::module_read_only:
        case replace_step::swap_failed:
            return plain_failure(r, l);
        case replace_step::not_needed:
        case replace_step::overtaken:
        case replace_step::replaced:
            return;
    }
}

// An equal module compared with the media: whole, torn or rebuilt, and by what.
void verdict(const vcheck::replace_report& r, line* l) {
    const vcheck::comparison_result& h = r.compared;
    const bool shipped = h.shipped_size >= 0;
    switch (h.verdict) {
        case vcheck::module_verdict::whole:
            if (!h.by_digest) return l->add("; whole: it is the shipped module, byte for byte");
            l->add("; whole: its size and SHA-256 are those that ");
            l->add_path(r.check.version_path);
            return l->add(" gives");
        case vcheck::module_verdict::torn:
            if (!shipped) {
                l->add_count("; torn: its ", h.size);
                l->add_count(" bytes are fewer than the ", r.expected.size);
                l->add(" that ");
                l->add_path(r.check.version_path);
                return l->add(" gives");
            }
            if (!h.zero_tail) {
                l->add_count("; torn: its ", h.size);
                return l->add(" bytes are the shipped module's first");
            }
            l->add_count("; torn: its first ", h.agrees_for);
            return l->add_count(" bytes are the shipped module's, then zeros up to its ", h.size);
        case vcheck::module_verdict::rebuilt:
            l->add("; rebuilt: ");
            l->add_path(r.check.module_path);
            if (shipped) {
                l->add_count(" is not the shipped module (", h.size);
                l->add_count(" bytes against ", h.shipped_size);
                return l->add("), so it is kept");
            }
            l->add(" does not have the size and SHA-256 that ");
            l->add_path(r.check.version_path);
            return l->add(" gives, so it is kept");
        case vcheck::module_verdict::not_compared:
        case vcheck::module_verdict::unread:
            return;
    }
}

// Copies of killed runs that this one removed, and a replace that went on
// without the lock, and why.
void notes(const vcheck::replace_report& r, line* l) {
    if (r.stale_removed > 0) {
        char text[96];
        snprintf(text, sizeof text, "; removed %ld %s that killed runs left", long(r.stale_removed),
                 r.stale_removed == 1 ? "copy" : "copies");
        l->add(text);
    }
    if (r.permissions_distrusted && r.step == replace_step::replaced)
        l->add("; the new module takes a new file's defaults, not the old one's marks: another "
               "user owned it, or others could write it");
    if (r.lock == vcheck::lock_state::unoffered)
        return l->add("; without the lock: the volume offers none");
    if (r.lock != vcheck::lock_state::name_taken) return;
    l->add("; without the lock: something no installer made stands at ");
    l->add_path(r.check.module_path);
    l->add(".lock");
}

}  // namespace

void folder_link_text(const vcheck::path_check_report& c, char* out, size_t size) {
    line l = empty_line(out, size);
    folder_link(c, &l);
}

void field_fault_text(const vcheck::path_char* version_path,
                      const vcheck::module_identity& expected, char* out, size_t size) {
    line l = empty_line(out, size);
    field_fault(version_path, expected, &l);
}

void not_module_text(const vcheck::path_char* module_path, char* out, size_t size) {
    line l = empty_line(out, size);
    not_module(module_path, &l);
}

const char* step_name(vcheck::replace_step step) {
    const size_t at = static_cast<size_t>(step);
    const size_t count = sizeof vcheck::REPLACE_STEP_NAMES / sizeof vcheck::REPLACE_STEP_NAMES[0];
    return at < count ? vcheck::REPLACE_STEP_NAMES[at].name : "";
}

const char* outcome_name(vcheck::replace_outcome outcome) {
    return name_of(OUTCOME_NAMES, outcome);
}

void open_failure_text(const vcheck::open_failure& why, char* out, size_t size) {
    switch (why.fault) {
        case vcheck::open_fault::refused:
            return vcheck::system_error_text(why.error, out, size);
        case vcheck::open_fault::folder:
            snprintf(out, size, "a folder, not a file");
            return;
        case vcheck::open_fault::not_a_file:
            break;
    }
#ifdef _WIN32
    snprintf(out, size, "not a disk file");
#else
    snprintf(out, size, "not a regular file");
#endif
}

const char* verdict_name(vcheck::module_verdict state) {
    return name_of(VERDICT_NAMES, state);
}

const char* lock_name(vcheck::lock_state state) {
    return name_of(LOCK_NAMES, state);
}

void replace_answer(const vcheck::replace_report& r, char* out, size_t size) {
    line l = empty_line(out, size);
    if (r.outcome == vcheck::replace_outcome::failed) {
        l.add("error: ");
        failure(r, &l);
        // Only this failure comes after the rename: the module is no longer as it was.
        if (r.step != replace_step::folder_unflushed) l.add("; the installed module is as it was");
        if (r.copy_left) {
            l.add("; the copy ");
            l.add_path(r.temp_path);
            l.add(" could not be deleted");
        }
        return notes(r, &l);
    }
    // The replace left the look whose answer stands in the check's report.
    char why[REASON_CAPACITY];
    reason(r.check, why, sizeof why);
    char first[ANSWER_CAPACITY];
    answer(r.check.result, why, first, sizeof first);
    l.add(first);
    verdict(r, &l);
    if (r.step == replace_step::overtaken)
        l.add("; kept: another installer placed it while this one copied");
    if (r.step == replace_step::replaced) {
        l.add("; installed whole: ");
        l.add_version(r.source);
    }
    notes(r, &l);
}

}  // namespace words
