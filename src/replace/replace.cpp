// The replace: check, check the media against itself (a version file with a
// record, a module file of its version), compare an equal module with the
// module file, copy it to a new temporary file beside the module, flush and
// confirm it, read the module again under a lock, give the copy the module's
// permissions and rename it over the module through its handle; on failure,
// delete the copy through its handle.
// Every step's bool: true to go on; false once it stopped, the report saying where and why.
#include "replace.h"

#include <stdio.h>
#include <string.h>

#include "file_record.h"
#include "folder_opener.h"
#include "unopened_module.h"

namespace vcheck {

namespace {

// Bytes copied at a time, on the stack: as fast as a careful copy's, and
// with the comparison's well within the 1 MiB that installers' threads have.
constexpr int32_t COPY_BLOCK = 131072;

// Up to capacity bytes; fewer only at the file's end, and -1 when a read fails.
int32_t read_block(file_handle file, unsigned char* buffer, int32_t capacity, system_error* error) {
    const int32_t got = read_until_full(file, buffer, capacity, error);
    return *error != 0 ? -1 : got;
}

// The step that stopped the replace, and the system's error where one was given.
bool stop_at(replace_report* report, replace_step step, system_error error = 0) {
    report->step = step;
    report->error = error;
    return false;
}

// A step whose file did not open, and why.
bool stop_unopened(replace_report* report, replace_step step, const open_failure& why) {
    report->unopened_as = why.fault;
    return stop_at(report, step, why.error);
}

void no_pause(void*) {}

bool same_version(const version_triple& a, const version_triple& b) {
    return a.major == b.major && a.minor == b.minor && a.revision == b.revision;
}

// The media's version file, read here only when the check stopped at the
// module before opening it, into the check's report: its record is what the
// module file is checked against.
bool read_wanted_record(replace_report* report) {
    path_check_report& check = report->check;
    if (check.wanted_read) return true;
    // The check read the version file's head and saw no record there.
    if (check.version_reading.search != record_search::not_read)
        return stop_at(report, replace_step::no_wanted_version);
    if (check.version_path[0] == 0 || check.decided_by == check_step::version_unopenable ||
        check.decided_by == check_step::version_dir_refused)
        return stop_at(report, replace_step::version_unopenable);
    file_record version{};
    read_file_record(check.version_path, record_kind::version_file, false, &version);
    if (!version.opened)
        return stop_unopened(report, replace_step::version_unopenable, version.why);
    check.version_reading = version.reading;
    check.wanted_read = version.seen;
    check.wanted = version.version;
    report->expected = version.expected;
    return version.seen || stop_at(report, replace_step::no_wanted_version);
}

// The module file's record checked against the version file's version.
bool check_module_file_version(const unsigned char* head, int32_t count, replace_report* report) {
    if (count > HEAD_SIZE) count = HEAD_SIZE;
    report->source_read = read_module_record(head, count, &report->source);
    if (!report->source_read) return stop_at(report, replace_step::source_no_record);
    return same_version(report->source, report->check.wanted) ||
           stop_at(report, replace_step::source_mismatch);
}

// What the replace holds while it works: the module's folder, through which
// every look at the module goes, and the copy.
struct work {
    module_folder_opener opened;
    module_opener<path_char> opener;
    file_handle copy;
};

// Nothing open yet: the folder opens at the check's first open of the module.
void start_work(work* w) {
    w->opener = folder_opener(&w->opened);
    w->copy = file_handle{};
}

// A new temporary file beside the module; a name that stands is passed over.
bool make_temp(const replace_seams& seams, work* w, replace_report* report) {
    system_error error = 0;
    return create_copy_beside(w->opened.folder, seams.name_token, seams.context, report->temp_path,
                              TEMP_PATH_CAPACITY, &w->copy, &error) ||
           stop_at(report, replace_step::temp_unmade, error);
}

// The module read again through the folder, checked against the version file's version.
void recheck(const work& w, const replace_report* report, second_look* look) {
    const path_check_report& c = report->check;
    recheck_module(c.module_path, c.module_name_at, c.wanted, look, &w.opener);
}

// The step that a module which did not open, or a swap's fault, stops at:
// in each enum's order.
constexpr replace_step UNOPENED_STEPS[] = {
    replace_step::module_unreadable,  // absent: never a stop
    replace_step::module_unreadable,  // opens: never a stop
    replace_step::module_not_file,
    replace_step::module_unreadable,
    replace_step::module_kept_open,
};
static_assert(sizeof UNOPENED_STEPS / sizeof UNOPENED_STEPS[0] ==
                  static_cast<size_t>(unopened::kept_open) + 1,
              "a step for every way a module stays unopened");
constexpr replace_step SWAP_STEPS[] = {
    replace_step::swap_failed,  // none
    replace_step::copy_replaced,
    replace_step::module_not_file,
    replace_step::module_kept_open,
    replace_step::module_read_only,
    replace_step::swap_failed,  // other
    replace_step::folder_unflushed,
};
static_assert(sizeof SWAP_STEPS / sizeof SWAP_STEPS[0] ==
                  static_cast<size_t>(swap_fault::folder_unflushed) + 1,
              "a step for every swap fault");

template <typename Enum, size_t N>
replace_step step_of(const replace_step (&steps)[N], Enum value) {
    return steps[static_cast<size_t>(value)];
}

// A module the check could not open: true when nothing stands there, or
// when it opens once another program let go, and the check is read again.
bool recheck_once_let_go(work* w, second_look* look, replace_report* report) {
    system_error error = 0;
    const unopened kind = wait_for_unopened(w->opened.folder, &error);
    if (kind == unopened::absent) return true;
    if (kind != unopened::opens) return stop_at(report, step_of(UNOPENED_STEPS, kind), error);
    recheck(*w, report, look);
    return look->decided_by != check_step::module_unopenable ||
           stop_at(report, replace_step::module_unreadable);
}

// The first block of the module file, checked against the version file's version.
bool read_first_block(file_handle source, unsigned char* block, int32_t* count,
                      replace_report* report) {
    system_error error = 0;
    *count = read_block(source, block, COPY_BLOCK, &error);
    if (*count < 0) return stop_at(report, replace_step::source_unread, error);
    return check_module_file_version(block, *count, report);
}

// The rest by read and write, where the system offers no copy of its own.
bool copy_by_blocks(file_handle source, file_handle temp, unsigned char* block,
                    replace_report* report) {
    system_error error = 0;
    for (;;) {
        const int32_t count = read_block(source, block, COPY_BLOCK, &error);
        if (count < 0) return stop_at(report, replace_step::source_unread, error);
        if (count == 0) return true;
        if (!write_block(temp, block, count, &error))
            return stop_at(report, replace_step::temp_unwritten, error);
        report->bytes += count;
        if (count < COPY_BLOCK) return true;
    }
}

// The first block, then the rest of the module file, flushed and confirmed whole.
bool copy_rest(file_handle source, file_handle temp, unsigned char* block, int32_t count,
               replace_report* report) {
    system_error error = 0;
    if (!write_block(temp, block, count, &error))
        return stop_at(report, replace_step::temp_unwritten, error);
    report->bytes += count;
    if (count == COPY_BLOCK) {
        bool done = false;
        const int64_t copied = copy_by_system(source, temp, &done, &error);
        if (copied < 0) return stop_at(report, replace_step::temp_unwritten, error);
        report->bytes += copied;
        if (!done && !copy_by_blocks(source, temp, block, report)) return false;
    }
    if (!flush_file(temp, &error)) return stop_at(report, replace_step::temp_unflushed, error);
    if (file_size(temp, &error) != report->bytes)
        return stop_at(report, replace_step::temp_short, error);
    return true;
}

// Still to be replaced when read again: older or missing; a torn module
// also while it is still of the shipped version, since a whole one put
// there meanwhile is the same module.
bool still_to_replace(const replace_report& report) {
    const int32_t result = report.recheck.result;
    return result == 1 || (result == 0 && report.compared.verdict == module_verdict::torn);
}

// The first check, where it could not open the module: as it reads once the
// module opens, left as it was where nothing stands.
bool wait_for_first_check(work* w, replace_report* report) {
    if (report->check.decided_by != check_step::module_unopenable) return true;
    second_look look = NO_MODULE_LOOK;
    if (!recheck_once_let_go(w, &look, report)) return false;
    apply_second_look(look, &report->check);
    return true;
}

// The module read again and its permissions taken through one open; none where no
// module opens, and a new file's defaults then. False where the permissions could
// not be read (error set).
bool recheck_with_permissions(const work& w, replace_report* report,
                              module_permissions* permissions, system_error* error) {
    *permissions = module_permissions{};
    file_handle module{};
    open_failure why{open_fault::refused, 0};
    if (!open_module_file(w.opened.folder, &module, &why)) {
        report->recheck = NO_MODULE_LOOK;
        return true;
    }
    recheck_open_module(module, report->check.wanted, &report->recheck);
    const bool taken = take_module_permissions(module, permissions, error);
    close_file(module);
    return taken;
}

// The copy given the module's permissions and renamed over it, while it is still to be replaced.
bool swap_when_older(work* w, replace_report* report) {
    system_error error = 0;
    module_permissions permissions;
    bool marked = recheck_with_permissions(*w, report, &permissions, &error);
    if (report->recheck.decided_by == check_step::module_unopenable) {
        if (!recheck_once_let_go(w, &report->recheck, report)) return false;
        // A module that opened only once another program let go.
        marked = take_standing_permissions(w->opened.folder, &permissions, &error);
    }
    if (!still_to_replace(*report)) {
        // The second look's answer stands: the report tells of it alone from here.
        apply_second_look(report->recheck, &report->check);
        return stop_at(report, replace_step::overtaken);
    }
    report->permissions_distrusted = permissions.distrusted;
    if (!marked || !give_module_permissions(w->copy, permissions, &error))
        return stop_at(report, replace_step::permissions_unset, error);
    swap_fault fault = swap_fault::none;
    if (!swap_copy(w->opened.folder, w->copy, report->temp_path, permissions, &fault, &error) ||
        fault == swap_fault::folder_unflushed)
        return stop_at(report, step_of(SWAP_STEPS, fault), error);
    report->step = replace_step::replaced;
    return true;
}

// Under the lock, where the volume offers one: the module read again, and
// the copy renamed over it only while it is still to be replaced.
bool swap_in(const replace_seams& seams, work* w, replace_report* report) {
    seams.before_swap(seams.context);
    system_error error = 0;
    file_handle lock{};
    report->lock = lock_module(w->opened.folder, &lock, &error);
    if (report->lock == lock_state::busy || report->lock == lock_state::failed)
        return stop_at(report, replace_step::lock_unheld, error);
    const bool swapped = swap_when_older(w, report);
    if (report->lock == lock_state::held || report->lock == lock_state::exclusive)
        unlock_module(w->opened.folder, lock);
    return swapped;
}

// From the module file, opened and its first block read, to the module
// replaced; the copy deleted through its handle on every other way out.
void copy_and_swap(file_handle source, unsigned char* block, int32_t count,
                   const replace_seams& seams, work* w, replace_report* report) {
    if (!make_temp(seams, w, report)) return;
    if (copy_rest(source, w->copy, block, count, report) && swap_in(seams, w, report)) {
        close_file(w->copy);
        return;
    }
    system_error error = 0;
    report->copy_left = !discard_copy(w->opened.folder, w->copy, report->temp_path, &error);
}

// Every field of the report as before anything is looked at.
void reset_report(const path_char* module_file, replace_report* report) {
    report->outcome = replace_outcome::failed;
    report->module_file = module_file;
    report->module_file_named = nullptr;
    report->step = replace_step::not_needed;
    report->expected = module_identity{};
    report->compared = comparison_result{module_verdict::not_compared, 0, -1, -1, false, false, 0};
    report->to_replace = false;
    report->source_read = false;
    report->source = version_triple{};
    report->error = 0;
    report->unopened_as = open_fault::refused;
    report->bytes = 0;
    report->lock = lock_state::not_tried;
    report->permissions_distrusted = false;
    report->copy_left = false;
    report->stale_removed = 0;
    report->temp_path[0] = 0;
    report->recheck = second_look{};
}

// The module's folder, and any above it.
bool make_module_folder(replace_report* report) {
    const path_char* module_path = report->check.module_path;
    path_char folder[PATH_CAPACITY];
    const size_t end = report->check.module_name_at - 1;
    for (size_t i = 0; i < end; ++i) folder[i] = module_path[i];
    folder[end] = 0;
    system_error error = 0;
    return make_folders(folder, &error) || stop_at(report, replace_step::folder_unmade, error);
}

// The one place the outcome is decided, from the step and the look that stands.
void decide_outcome(replace_report* report) {
    replace_outcome& o = report->outcome;
    if (replace_failed(report->step)) {
        o = replace_outcome::failed;
    } else if (report->step == replace_step::replaced) {
        o = replace_outcome::installed;
    } else if (report->step == replace_step::not_needed && report->to_replace) {
        // A dry run, or a host's feed, stops before the copy, its module still to be replaced.
        o = replace_outcome::installed;
    } else {
        o = report->check.result < 0 ? replace_outcome::keep : replace_outcome::equal;
    }
}

// Whether the module is to be replaced, once the check and any comparison are done.
bool decide_to_replace(replace_report* report) {
    report->to_replace =
        report->check.result == 1 || report->compared.verdict == module_verdict::torn;
    return report->to_replace;
}

// An equal module's comparison finished into the report: its verdict; false,
// with the step, where it could not be read whole.
bool finish_equal_comparison(module_comparison* c, bool shipped_at_hand, replace_report* report) {
    finish_comparison(c, shipped_at_hand, &report->compared);
    return report->compared.verdict != module_verdict::unread ||
           stop_at(report, replace_step::module_unread, report->compared.error);
}

// A feed whose installed module, where the check answered 0, opens through folder.
void start_feed_in(const module_folder& folder, compare_with how, bool head_checked,
                   const replace_report& report, shipped_feed* feed) {
    feed->head_count = 0;
    feed->head_checked = head_checked;
    feed->comparing = report.check.result == 0;
    feed->comparison.opened = false;
    feed->comparison.compared = 0;
    if (feed->comparing) start_comparison(folder, report.expected, how, &feed->comparison);
}

// An equal module read whole beside the module file, fed from its first
// block on, and compared with it; the module file is read from its start
// again when the module is torn.
bool compare_equal_module(file_handle source, unsigned char* block, int32_t* count, const work& w,
                          replace_report* report) {
    shipped_feed feed;
    // Every byte of the module file is at hand: they alone decide; its head is checked.
    start_feed_in(w.opened.folder, compare_with::shipped_bytes, true, *report, &feed);
    if (!feed.comparison.opened)
        return stop_at(report, replace_step::module_unread, feed.comparison.error);
    feed_bytes(&feed, block, static_cast<uint32_t>(*count));
    system_error error = 0;
    int32_t n = *count;
    while (n == COPY_BLOCK && (n = read_block(source, block, COPY_BLOCK, &error)) > 0)
        feed_bytes(&feed, block, static_cast<uint32_t>(n));
    const bool compared = end_feed(&feed, n >= 0, n >= 0, -1, report) == feed_end::compared;
    if (n < 0) return stop_at(report, replace_step::source_unread, error);
    if (!compared) return false;
    if (report->compared.verdict != module_verdict::torn) return true;
    if (!rewind_file(source, &error)) return stop_at(report, replace_step::source_unread, error);
    return read_first_block(source, block, count, report);
}

// What to do, decided in the module's folder: a module that stands but did
// not open is waited for; an equal one is compared with the module file.
bool decide_in_folder(file_handle source, unsigned char* block, int32_t* count, work* w,
                      replace_report* report) {
    if (!wait_for_first_check(w, report)) return false;
    if (report->check.result == 0 && !compare_equal_module(source, block, count, *w, report))
        return false;
    return decide_to_replace(report);
}

// The module's folder opened once; in a dry run, a fresh server's missing
// folder is a missing module (missing set), and nothing is made.
bool open_folder(replace_job j, work* w, bool* missing, replace_report* report) {
    // The check's open of the module named the folder, and opened it where it could.
    module_folder& folder = w->opened.folder;
    if (folder.value != -1) return true;
    if (j == replace_job::install && report->check.result == 1 && !make_module_folder(report))
        return false;
    system_error error = w->opened.error;
    if (j == replace_job::install && open_module_folder(folder.module_path, &folder, &error))
        return true;
    folder.value = -1;
    if (folder_is_link(error)) return stop_at(report, replace_step::folder_is_link, error);
    if (j != replace_job::dry_run) return stop_at(report, replace_step::folder_unopened, error);
    *missing = report->check.decided_by == check_step::module_unopenable && name_missing(error);
    return *missing || stop_at(report, replace_step::module_unreadable, error);
}

// From media that hold together to the module replaced, or to what would be.
void replace_in_folder(file_handle source, unsigned char* block, int32_t count,
                       const replace_seams& seams, replace_job j, work* w,
                       replace_report* report) {
    bool missing = false;
    if (!open_folder(j, w, &missing, report)) return;
    if (missing) {
        report->to_replace = true;
        return;
    }
    if (decide_in_folder(source, block, &count, w, report) && j != replace_job::dry_run) {
        report->stale_removed = remove_stale_copies(w->opened.folder);
        copy_and_swap(source, block, count, seams, w, report);
    }
}

// The check, its module opened through the folder, then the media checked
// against itself: a version file with a record. A link at the folder's name is
// never followed: nothing is written through it.
bool start_with_media(const path_char* module_file, const path_char* module_root,
                      const path_char* version_dir, work* w, replace_report* report) {
    reset_report(module_file, report);
    start_work(w);
    run_check(module_root, version_dir, &report->check, &report->expected, &w->opener);
    if (report->check.decided_by == check_step::module_root_refused)
        return stop_at(report, replace_step::root_refused);
    if (!read_wanted_record(report)) return false;
    // A size or digest that cannot be read is never taken for none.
    if (report->expected.fault != identity_fault::none)
        return stop_at(report, replace_step::version_field_malformed);
    return !folder_refused_as_link(w->opened) ||
           stop_at(report, replace_step::folder_is_link, w->opened.error);
}

// The module file opened and its first block checked against the media, then the job done.
void replace_with(const path_char* module_file, const replace_seams& seams, replace_job j,
                  work* w, replace_report* report) {
    file_handle source{};
    open_failure why{open_fault::refused, 0};
    if (module_file == nullptr || !open_existing_file(module_file, &source, &why)) {
        stop_unopened(report, replace_step::source_unopenable, why);
        return;
    }
    unsigned char block[COPY_BLOCK];
    int32_t count = 0;
    if (read_first_block(source, block, &count, report) && report->check.result >= 0)
        replace_in_folder(source, block, count, seams, j, w, report);
    close_file(source);
}

void run_replace(const path_char* module_file, const path_char* module_root,
                 const path_char* version_dir, const replace_seams& seams, replace_job j,
                 replace_report* report) {
    work w;
    if (start_with_media(module_file, module_root, version_dir, &w, report))
        replace_with(module_file, seams, j, &w, report);
    close_module_folder(w.opened.folder);
    decide_outcome(report);
}

const replace_seams NO_SEAMS{process_name_token, no_pause, nullptr};

}  // namespace

int32_t outcome_answer(replace_outcome outcome) {
    if (outcome == replace_outcome::installed) return 1;
    return outcome == replace_outcome::equal ? 0 : -1;
}

bool replace_failed(replace_step step) {
    return step != replace_step::not_needed && step != replace_step::overtaken &&
           step != replace_step::replaced;
}

void replace_module(const path_char* module_file, const path_char* module_root,
                    const path_char* version_dir, const replace_seams& seams,
                    replace_report* report) {
    run_replace(module_file, module_root, version_dir, seams, replace_job::replace, report);
}

void replace_module(const path_char* module_file, const path_char* module_root,
                    const path_char* version_dir, replace_report* report, replace_job job) {
    run_replace(module_file, module_root, version_dir, NO_SEAMS, job, report);
}

bool check_media(const path_char* module_file, const path_char* module_root,
                 const path_char* version_dir, replace_report* report) {
    work w;
    bool settled = start_with_media(module_file, module_root, version_dir, &w, report);
    if (settled && report->check.decided_by == check_step::module_unopenable) {
        // As a dry run opens the folder: a missing one is a missing module.
        bool missing = false;
        settled = open_folder(replace_job::dry_run, &w, &missing, report) &&
                  (missing || wait_for_first_check(&w, report));
    }
    close_module_folder(w.opened.folder);
    return settled;
}

void start_feed(const replace_report& report, shipped_feed* feed) {
    module_folder folder{-1, report.check.module_path, report.check.module_name_at};
    system_error error = 0;
    const bool opened = report.check.result == 0 &&
                        open_module_folder(folder.module_path, &folder, &error);
    // A host's media may stop giving bytes part-way: the digest decides then.
    start_feed_in(folder, compare_with::shipped_or_digest, false, report, feed);
    if (opened) close_module_folder(folder);
    if (feed->comparing && !opened) {
        feed->comparison.opened = false;
        feed->comparison.error = error;
    }
}

bool feed_bytes(shipped_feed* feed, const unsigned char* bytes, uint32_t count) {
    const uint32_t room = static_cast<uint32_t>(HEAD_SIZE - feed->head_count);
    const uint32_t kept = count < room ? count : room;
    memcpy(feed->head + feed->head_count, bytes, kept);
    feed->head_count += static_cast<int32_t>(kept);
    // Nothing to compare: the head is all that is wanted.
    if (!feed->comparing || !feed->comparison.opened) return feed->head_count < HEAD_SIZE;
    compare_shipped(&feed->comparison, bytes, count);
    return true;
}

feed_end end_feed(shipped_feed* feed, bool given, bool whole, int64_t size,
                  replace_report* report) {
    const int64_t head_size = size >= 0 && size < HEAD_SIZE ? size : HEAD_SIZE;
    const bool head = feed->head_checked || given || (size >= 0 && feed->head_count >= head_size);
    const bool paired = head && (feed->head_checked ||
                                 check_module_file_version(feed->head, feed->head_count, report));
    // A pair that does not hold together is never compared: closed unread.
    if (!paired && feed->comparison.opened) {
        close_file(feed->comparison.installed);
        feed->comparison.opened = false;
    }
    if (!head) return feed_end::no_head;
    if (!paired) return feed_end::stopped;
    if (feed->comparing && !finish_equal_comparison(&feed->comparison, whole, report))
        return feed_end::stopped;
    decide_to_replace(report);
    decide_outcome(report);
    return feed_end::compared;
}

}  // namespace vcheck
