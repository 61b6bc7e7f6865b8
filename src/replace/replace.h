// Replacing the installed module whole, and only with a newer one: the
// check, then a copy beside the module that is renamed over it in one step.
// Beside the check, not in it: v_check and v_check_w still write nothing.
#ifndef VCHECK_REPLACE_H
#define VCHECK_REPLACE_H

#include <stddef.h>
#include <stdint.h>

#include "check/check.h"
#include "copy_beside.h"
#include "file/file_write.h"
#include "module_comparison.h"

namespace vcheck {

using path_check_report = basic_check_report<path_char>;

// The module's path and the temporary name's ending: ".<16 hex>.tmp".
constexpr int32_t TEMP_PATH_CAPACITY = PATH_CAPACITY + TEMP_SUFFIX_CAPACITY;

// Where a replace stopped: every way it ends.
enum class replace_step {
    not_needed,         // nothing to replace (equal and whole or rebuilt, or newer): kept
    root_refused,       // the module root is null or too long, as the check says
    version_unopenable, // the media's version file cannot be opened, or its folder named
    no_wanted_version,  // the media's version file holds no record
    version_field_malformed,  // its size:: or sha256:: is malformed or given twice
    module_not_file,    // a folder, a link or a device stands at the module's name
    module_unreadable,  // a module stands there but will not open: never taken for none
    folder_is_link,     // a link stands at the module's folder's name: never followed
    module_kept_open,   // another program kept the module open past the wait
    source_unopenable,  // the module file to install cannot be opened
    source_no_record,   // it holds no version record in its head
    source_mismatch,    // its record is not the version file's version
    module_unread,      // an equal module could not be read whole to compare it with the media
    folder_unmade,      // the module's folder could not be made
    folder_unopened,    // the module's folder could not be opened, as a replace needs
    temp_unmade,        // no temporary file could be made beside the module
    source_unread,      // reading the module file failed
    temp_unwritten,     // writing the temporary file failed
    temp_unflushed,     // the temporary file could not be put on the disk
    temp_short,         // it does not hold every byte of the module file
    lock_unheld,        // another replace held the module too long, or the lock failed
    overtaken,          // the module became equal or newer meanwhile: kept
    permissions_unset,  // the copy could not take what was set on the module
    copy_replaced,      // the copy's name no longer held the file written: refused
    module_read_only,   // the module's read-only mark could not be cleared for the swap
    swap_failed,        // the rename over the module failed
    folder_unflushed,   // renamed, but the folder's flush failed: a power cut may undo it
    replaced,           // the module is the module file, whole: the last step
};

// Each step's name, as --install --json gives it, in the enum's order.
struct replace_step_name {
    replace_step step;
    const char* name;
};
inline constexpr replace_step_name REPLACE_STEP_NAMES[] = {
    {replace_step::not_needed, "not_needed"},
    {replace_step::root_refused, "root_refused"},
    {replace_step::version_unopenable, "version_unopenable"},
    {replace_step::no_wanted_version, "no_wanted_version"},
    {replace_step::version_field_malformed, "version_field_malformed"},
    {replace_step::module_not_file, "module_not_file"},
    {replace_step::module_unreadable, "module_unreadable"},
    {replace_step::folder_is_link, "folder_is_link"},
    {replace_step::module_kept_open, "module_held"},
    {replace_step::source_unopenable, "source_unopenable"},
    {replace_step::source_no_record, "source_no_record"},
    {replace_step::source_mismatch, "source_mismatch"},
    {replace_step::module_unread, "module_unread"},
    {replace_step::folder_unmade, "folder_unmade"},
    {replace_step::folder_unopened, "folder_unopened"},
    {replace_step::temp_unmade, "temp_unmade"},
    {replace_step::source_unread, "source_unread"},
    {replace_step::temp_unwritten, "temp_unwritten"},
    {replace_step::temp_unflushed, "temp_unflushed"},
    {replace_step::temp_short, "temp_short"},
    {replace_step::lock_unheld, "lock_unheld"},
    {replace_step::overtaken, "overtaken"},
    {replace_step::permissions_unset, "marks_unset"},
    {replace_step::copy_replaced, "copy_replaced"},
    {replace_step::module_read_only, "module_read_only"},
    {replace_step::swap_failed, "swap_failed"},
    {replace_step::folder_unflushed, "folder_unflushed"},
    {replace_step::replaced, "replaced"},
};

// Whether the table holds every step, each at its own place.
constexpr bool names_every_step() {
    constexpr size_t count = sizeof REPLACE_STEP_NAMES / sizeof REPLACE_STEP_NAMES[0];
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<size_t>(REPLACE_STEP_NAMES[i].step) != i) return false;
    }
    return count == static_cast<size_t>(replace_step::replaced) + 1;
}
static_assert(names_every_step(), "a name for every step, in the enum's order");

// What a replace, its dry run, or a host's feed came to: decided once, as
// each ends, for every host to map to its own form (a status, a pushed
// answer, a return).
enum class replace_outcome {
    failed,     // stopped by a step, or not yet decided: the module as it was
                // (folder_unflushed aside)
    installed,  // the module is the module file, whole; in a dry run or a host's feed, it is to be
    equal,      // kept: the same version, whole or a rebuild
    keep,       // kept: newer, or an equal or newer one placed meanwhile
};

struct replace_report {
    replace_outcome outcome;
    // The check before anything was written, and the one source of the
    // version file's record: read here when the check stopped before it.
    // Where another installer overtook the replace, the second look's answer
    // replaces the first's in it: it tells of the look that stands, whose
    // result is the answer that stands.
    path_check_report check;
    second_look recheck;           // the module read again before the swap
    const path_char* module_file;  // as given: borrowed
    // How words name the module file where its path is not what the user
    // knows (a host's temporary copy), in UTF-8; null: by its path. A host
    // sets it after the call.
    const char* module_file_named;
    replace_step step;
    module_identity expected;    // the module's size and digest that the version file gives
    comparison_result compared;  // an equal module compared with the media; not_compared otherwise
    bool to_replace;             // the module is to be replaced: older, missing or torn
    bool source_read;       // source holds the module file's record
    version_triple source;  // zero unless source_read
    system_error error;     // the system's error of a failed step, or 0
    // Why a file that the failed step opened did not open: refused (error
    // says why), or what stood there instead.
    open_fault unopened_as;
    int64_t bytes;          // bytes copied into the temporary file
    lock_state lock;        // how the lock went; not_tried when never reached
    // The old module was another user's, or others could write it: the new
    // one took a new file's defaults, not its permissions.
    bool permissions_distrusted;
    bool copy_left;         // the copy at temp_path could not be deleted
    int32_t stale_removed;  // copies of killed runs removed before this one was made
    path_char temp_path[TEMP_PATH_CAPACITY];  // empty until one is named
};

// What a replace does once the media holds together.
enum class replace_job {
    replace,  // the module replaced in its folder, which stands
    install,  // the same, first making the module's folder and any above it
    // All that a replace decides, and to_replace, with nothing written: for hosts
    // that put the module in place themselves (Inno Setup).
    dry_run,
};

// Checks module_root against version_dir as v_check does, holds the media
// to itself (a version file with a record, and a module file of its
// version, whatever the answer) and an equal module to the module file;
// then, on 1 or a torn equal module, replaces the module with module_file,
// whole or not at all: on any failure the installed module is left as it was
// and the temporary file removed. A module that stands but will not open is
// never taken for a missing one.
void replace_module(const path_char* module_file, const path_char* module_root,
                    const path_char* version_dir, replace_report* report,
                    replace_job job = replace_job::replace);

// For hosts that read the module file's bytes their own way (the MSI action,
// from its cabinet): the check and the version file checked, and a module that
// stands but did not open waited for, as replace_module starts; false, with
// the step, on a failure. module_file names the module file in words.
bool check_media(const path_char* module_file, const path_char* module_root,
                 const path_char* version_dir, replace_report* report);

// The module file's bytes fed in as they come, from a file's blocks or a
// cabinet's pieces: the one way the replace takes them. Its head is checked
// against the version file's version, and an equal installed module compared with
// every byte.
struct shipped_feed {
    unsigned char head[HEAD_SIZE];
    int32_t head_count;
    bool head_checked;  // checked before the feed began: the replace's own first block
    bool comparing;   // the check answered 0: the installed module is compared
    module_comparison comparison;
};

// For a host that reads the bytes its own way, after check_media: the
// installed module opened through its folder where the check answered 0.
void start_feed(const replace_report& report, shipped_feed* feed);

// The next count bytes; false once the head is all that is wanted and it is in.
bool feed_bytes(shipped_feed* feed, const unsigned char* bytes, uint32_t count);

// What the feed came to: the head never given, a step that stopped (in the
// report), or the module file checked, an equal module's verdict in the report.
enum class feed_end { no_head, stopped, compared };

// After the last byte: given says whether the source gave all it was asked
// without a fault, whole whether it gave every byte, size its full size
// where known (-1 otherwise), for a head that a fault cut short.
feed_end end_feed(shipped_feed* feed, bool given, bool whole, int64_t size,
                  replace_report* report);

// Whether the installed module is as it was because something failed.
bool replace_failed(replace_step step);

// The outcome as an installer's answer: 1 installed, 0 equal, -1 keep (and
// failed, which has no answer, as -1: nothing to install).
int32_t outcome_answer(replace_outcome outcome);

// What tests may change: the token in a temporary name (written as text into
// token, for each attempt at a name), and a step just before the module is
// read again for the swap.
struct replace_seams {
    void (*name_token)(void* context, int attempt, char* token, size_t size);
    void (*before_swap)(void* context);
    void* context;
};

void replace_module(const path_char* module_file, const path_char* module_root,
                    const path_char* version_dir, const replace_seams& seams,
                    replace_report* report);

}  // namespace vcheck

#endif
