// The replace: check, hold the module file to the version file, copy it to a
// new temporary file beside the module, flush and confirm it, read the module
// again under a lock, give the copy the module's marks and rename it over the
// module through its handle; on failure, delete the copy through its handle.
#include "replace.h"

#include <stdio.h>
#include <string.h>

#include "file_record.h"
#include "unopened_module.h"

namespace vcheck {

namespace {

// Bytes copied at a time, on the stack.
constexpr int32_t COPY_BLOCK = 32768;

// Up to capacity bytes, over short reads; fewer only at the file's end, and
// -1 when a read fails.
int32_t read_block(file_handle file, unsigned char* buffer, int32_t capacity, system_error* error) {
    int32_t got = 0;
    while (got < capacity) {
        const int32_t n = read_some(file, buffer + got, capacity - got, error);
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

bool stop(replace_report* report, replace_step step, system_error error = 0) {
    report->step = step;
    report->error = error;
    return false;
}

void no_pause(void*) {}

bool same_version(const version_triple& a, const version_triple& b) {
    return a.major == b.major && a.minor == b.minor && a.revision == b.revision;
}

// The version the version file names, read here when the check stopped at
// the module before opening it.
bool wanted_version(const path_check_report& check, version_triple* wanted) {
    if (check.version_path[0] == 0) return false;
    file_record version{};
    read_file_record(check.version_path, record_kind::version_file, false, &version);
    *wanted = version.version;
    return version.seen;
}

// What the replace holds while it works: the module's folder, and the copy.
struct work {
    module_folder folder;
    file_handle copy;
};

// A new temporary file beside the module; a name that stands is passed over.
bool make_temp(const replace_seams& seams, work* w, replace_report* report) {
    system_error error = 0;
    return create_copy_beside(w->folder, seams.name_token, seams.context, report->temp_path,
                              TEMP_PATH_CAPACITY, &w->copy, &error) ||
           stop(report, replace_step::temp_unmade, error);
}

replace_step step_of(unopened kind) {
    switch (kind) {
        case unopened::not_a_file:
            return replace_step::module_not_file;
        case unopened::held:
            return replace_step::module_held;
        case unopened::absent:
        case unopened::opens:
        case unopened::unreadable:
            break;
    }
    return replace_step::module_unreadable;
}

// A module the check could not open: true when nothing stands there, or
// when it opens once another program let go, and the check is read again.
bool settle_unopened_check(const module_folder& folder, path_check_report* check,
                           replace_report* report) {
    system_error error = 0;
    const unopened kind = settle_unopened(folder, &error);
    if (kind == unopened::absent) return true;
    if (kind != unopened::opens) return stop(report, step_of(kind), error);
    recheck_module(*check, report->wanted, check);
    return check->decided_by != check_step::module_unopenable ||
           stop(report, replace_step::module_unreadable);
}

// The first block of the module file, held to the version file's version.
bool read_first_block(file_handle source, const version_triple& wanted, unsigned char* block,
                      int32_t* count, replace_report* report) {
    system_error error = 0;
    *count = read_block(source, block, COPY_BLOCK, &error);
    if (*count < 0) return stop(report, replace_step::source_unread, error);
    const int32_t head = *count < HEAD_SIZE ? *count : HEAD_SIZE;
    report->source_read = read_module_record(block, head, &report->source);
    if (!report->source_read) return stop(report, replace_step::source_no_record);
    if (!same_version(report->source, wanted)) return stop(report, replace_step::source_mismatch);
    return true;
}

// The rest by read and write, where the system offers no copy of its own.
bool copy_by_blocks(file_handle source, file_handle temp, unsigned char* block,
                    replace_report* report) {
    system_error error = 0;
    for (;;) {
        const int32_t count = read_block(source, block, COPY_BLOCK, &error);
        if (count < 0) return stop(report, replace_step::source_unread, error);
        if (count == 0) return true;
        if (!write_block(temp, block, count, &error))
            return stop(report, replace_step::temp_unwritten, error);
        report->bytes += count;
        if (count < COPY_BLOCK) return true;
    }
}

// The first block, then the rest of the module file, flushed and confirmed whole.
bool copy_rest(file_handle source, file_handle temp, unsigned char* block, int32_t count,
               replace_report* report) {
    system_error error = 0;
    if (!write_block(temp, block, count, &error))
        return stop(report, replace_step::temp_unwritten, error);
    report->bytes += count;
    if (count == COPY_BLOCK) {
        bool done = false;
        const int64_t copied = copy_by_system(source, temp, &done, &error);
        if (copied < 0) return stop(report, replace_step::temp_unwritten, error);
        report->bytes += copied;
        if (!done && !copy_by_blocks(source, temp, block, report)) return false;
    }
    if (!flush_file(temp, &error)) return stop(report, replace_step::temp_unflushed, error);
    if (file_size(temp, &error) != report->bytes)
        return stop(report, replace_step::temp_short, error);
    return true;
}

replace_step step_of(swap_fault fault) {
    switch (fault) {
        case swap_fault::copy_replaced:
            return replace_step::copy_replaced;
        case swap_fault::not_a_file:
            return replace_step::module_not_file;
        case swap_fault::held:
            return replace_step::module_held;
        case swap_fault::read_only:
            return replace_step::module_read_only;
        case swap_fault::none:
        case swap_fault::other:
            break;
    }
    return replace_step::swap_failed;
}

// The copy given the module's marks and renamed over it, while it is still older.
bool swap_when_older(work* w, replace_report* report) {
    recheck_module(report->check, report->wanted, &report->recheck);
    if (report->recheck.decided_by == check_step::module_unopenable &&
        !settle_unopened_check(w->folder, &report->recheck, report))
        return false;
    if (report->recheck.result != 1) return stop(report, replace_step::overtaken);
    system_error error = 0;
    module_marks marks;
    if (!take_module_marks(w->folder, &marks, &error) ||
        !give_module_marks(w->copy, marks, &error))
        return stop(report, replace_step::marks_unset, error);
    swap_fault fault = swap_fault::none;
    if (!swap_copy(w->folder, w->copy, report->temp_path, marks, &fault, &error))
        return stop(report, step_of(fault), error);
    report->step = replace_step::replaced;
    return true;
}

// Under the lock, where the volume offers one: the module read again, and
// the copy renamed over it only while it is still older.
bool swap_in(const replace_seams& seams, work* w, replace_report* report) {
    seams.before_swap(seams.context);
    system_error error = 0;
    file_handle lock{};
    report->lock = lock_module(w->folder, &lock, &error);
    if (report->lock == lock_state::busy || report->lock == lock_state::failed)
        return stop(report, replace_step::lock_unheld, error);
    const bool swapped = swap_when_older(w, report);
    if (report->lock == lock_state::held) unlock_module(w->folder, lock);
    return swapped;
}

// From the opened module file to the module replaced; the copy deleted
// through its handle on every other way out.
void copy_and_swap(file_handle source, const replace_seams& seams, work* w,
                   replace_report* report) {
    unsigned char block[COPY_BLOCK];
    int32_t count = 0;
    if (!read_first_block(source, report->wanted, block, &count, report)) return;
    if (!make_temp(seams, w, report)) return;
    if (copy_rest(source, w->copy, block, count, report) && swap_in(seams, w, report)) {
        close_file(w->copy);
        return;
    }
    system_error error = 0;
    report->copy_left = !discard_copy(w->folder, w->copy, report->temp_path, &error);
}

void start(const path_char* module_file, replace_report* report) {
    report->module_file = module_file;
    report->step = replace_step::not_needed;
    report->source_read = false;
    report->source = version_triple{};
    report->error = 0;
    report->bytes = 0;
    report->lock = lock_state::not_tried;
    report->copy_left = false;
    report->stale_removed = 0;
    report->temp_path[0] = 0;
    report->recheck = path_check_report{};
}

// The module's folder, and any above it.
bool make_module_folder(replace_report* report) {
    const path_char* module_path = report->check.module_path;
    path_char folder[PATH_CAPACITY];
    const size_t end = module_name_at(module_path) - 1;
    for (size_t i = 0; i < end; ++i) folder[i] = module_path[i];
    folder[end] = 0;
    system_error error = 0;
    return make_folders(folder, &error) || stop(report, replace_step::folder_unmade, error);
}

// The module file opened, and the copy made, swapped or discarded, in the
// module's folder opened once.
void replace_in_folder(const replace_seams& seams, work* w, replace_report* report) {
    if (report->check.decided_by == check_step::module_unopenable &&
        !settle_unopened_check(w->folder, &report->check, report))
        return;
    if (report->check.result != 1) return;
    report->stale_removed = remove_stale_copies(w->folder);
    file_handle source{};
    clear_system_error();
    if (report->module_file == nullptr || !open_existing_file(report->module_file, &source)) {
        stop(report, replace_step::source_unopenable, last_system_error());
        return;
    }
    copy_and_swap(source, seams, w, report);
    close_file(source);
}

void run_replace(const path_char* module_file, const path_char* module_root,
                 const path_char* version_dir, const replace_seams& seams, bool make_folder,
                 replace_report* report) {
    start(module_file, report);
    run_check(module_root, version_dir, &report->check);
    report->wanted_read = report->check.wanted_read;
    report->wanted = report->check.wanted;
    if (report->check.result != 1) return;
    if (report->check.decided_by == check_step::module_root_refused) {
        stop(report, replace_step::root_refused);
        return;
    }
    if (!report->wanted_read) report->wanted_read = wanted_version(report->check, &report->wanted);
    if (!report->wanted_read) {
        stop(report, replace_step::no_wanted_version);
        return;
    }
    if (make_folder && !make_module_folder(report)) return;
    work w{};
    system_error error = 0;
    w.folder.module_path = report->check.module_path;
    w.folder.name_at = module_name_at(report->check.module_path);
    if (!open_module_folder(report->check.module_path, &w.folder, &error)) {
        stop(report, replace_step::temp_unmade, error);
        return;
    }
    replace_in_folder(seams, &w, report);
    close_module_folder(w.folder);
}

const replace_seams NO_SEAMS{process_name_token, no_pause, nullptr};

}  // namespace

const path_check_report& standing_check(const replace_report& report) {
    return report.step == replace_step::overtaken ? report.recheck : report.check;
}

bool replace_failed(replace_step step) {
    return step != replace_step::not_needed && step != replace_step::overtaken &&
           step != replace_step::replaced;
}

void replace_module(const path_char* module_file, const path_char* module_root,
                    const path_char* version_dir, const replace_seams& seams,
                    replace_report* report) {
    run_replace(module_file, module_root, version_dir, seams, false, report);
}

void replace_module(const path_char* module_file, const path_char* module_root,
                    const path_char* version_dir, replace_report* report) {
    run_replace(module_file, module_root, version_dir, NO_SEAMS, false, report);
}

void install_module(const path_char* module_file, const path_char* module_root,
                    const path_char* version_dir, replace_report* report) {
    run_replace(module_file, module_root, version_dir, NO_SEAMS, true, report);
}

}  // namespace vcheck
