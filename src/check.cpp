// The check: compose, open, read, close, then decode and compare; one code
// path for 8-bit and UTF-16 prefixes.
#include "check.h"

#include <string.h>

#include "file/file_read.h"

namespace vcheck {

namespace {

// prefix followed by the ASCII name: the prefix's length, or 0 (and an empty
// path) when the prefix is null or the two do not fit; the prefix is never
// read past what could fit.
template <typename Char, size_t N>
size_t compose_path(Char* out, const Char* prefix, const char (&name)[N]) {
    out[0] = 0;
    if (prefix == nullptr) return 0;
    const size_t max_prefix = static_cast<size_t>(PATH_CAPACITY) - N;
    size_t length = 0;
    while (length <= max_prefix && prefix[length] != 0) ++length;
    if (length > max_prefix) return 0;
    memcpy(out, prefix, length * sizeof(Char));
    // The name's terminating NUL comes along.
    for (size_t i = 0; i < N; ++i) out[length + i] = static_cast<Char>(name[i]);
    return length + N - 1;
}

// Where the module's file name starts in its composed path of path_length units.
constexpr size_t name_at(size_t path_length) {
    return path_length == 0 ? 0 : path_length - (sizeof MODULE_NAME - 1);
}

// 1, 0 or -1 as installed is smaller than, equal to or greater than wanted.
int32_t compare_for_install(const version_triple& installed, const version_triple& wanted) {
    const int32_t a[] = {installed.major, installed.minor, installed.revision};
    const int32_t b[] = {wanted.major, wanted.minor, wanted.revision};
    for (int i = 0; i < 3; ++i) {
        if (a[i] != b[i]) return a[i] > b[i] ? -1 : 1;
    }
    return 0;
}

template <typename Char>
void decide(basic_check_report<Char>* report, int32_t result, check_step step) {
    report->result = result;
    report->decided_by = step;
}

}  // namespace

template <typename Char>
void run_check(const Char* module_root, const Char* version_dir, basic_check_report<Char>* report,
               module_identity* named) {
    if (named != nullptr) *named = module_identity{};
    report->module_root = module_root;
    report->version_dir = version_dir;
    report->installed_read = false;
    report->wanted_read = false;
    report->installed = version_triple{};
    report->wanted = version_triple{};
    report->module_reading = NOT_READ;
    report->version_reading = NOT_READ;
    report->module_name_at =
        name_at(compose_path(report->module_path, module_root, MODULE_FILE_NAME));
    const bool module_named = report->module_name_at != 0;
    const bool version_named =
        compose_path(report->version_path, version_dir, VERSION_FILE_NAME) != 0;
    // Both files are opened before either head is searched.
    if (!module_named) return decide(report, 1, check_step::module_root_refused);
    file_handle module{};
    if (!open_existing_file(report->module_path, &module))
        return decide(report, 1, check_step::module_unopenable);
    if (!version_named) {
        close_file(module);
        return decide(report, -1, check_step::version_dir_refused);
    }
    file_handle version{};
    if (!open_existing_file(report->version_path, &version)) {
        close_file(module);
        return decide(report, -1, check_step::version_unopenable);
    }
    unsigned char module_head[HEAD_SIZE];
    unsigned char version_head[HEAD_SIZE];
    const int32_t module_count = read_head(module, module_head, HEAD_SIZE);
    const int32_t version_count = read_head(version, version_head, HEAD_SIZE);
    close_file(version);
    close_file(module);
    // Each head decoded where it was read; the module's missing record still
    // answers before the version file's is looked at.
    report->installed_read = read_module_record(module_head, module_count, &report->installed,
                                                &report->module_reading);
    report->wanted_read = read_version_file_record(version_head, version_count, &report->wanted,
                                                   &report->version_reading);
    if (named != nullptr && report->wanted_read)
        read_module_identity(version_head, version_count, named);
    if (!report->installed_read) return decide(report, 1, check_step::module_no_record);
    if (!report->wanted_read) return decide(report, -1, check_step::version_no_record);
    decide(report, compare_for_install(report->installed, report->wanted), check_step::compared);
}

template <typename Char>
void recheck_module(const Char* module_path, const version_triple& wanted, module_look* out) {
    *out = module_look{1, check_step::module_unopenable, false, version_triple{}, NOT_READ};
    file_handle module{};
    if (!open_existing_file(module_path, &module)) return;
    unsigned char head[HEAD_SIZE];
    const int32_t count = read_head(module, head, HEAD_SIZE);
    close_file(module);
    out->installed_read = read_module_record(head, count, &out->installed, &out->module_reading);
    out->decided_by = out->installed_read ? check_step::compared : check_step::module_no_record;
    if (out->installed_read) out->result = compare_for_install(out->installed, wanted);
}

template <typename Char>
void take_look(const module_look& look, basic_check_report<Char>* report) {
    report->result = look.result;
    report->decided_by = look.decided_by;
    report->installed_read = look.installed_read;
    report->installed = look.installed;
    report->module_reading = look.module_reading;
}

template void run_check(const char*, const char*, check_report*, module_identity*);
template void recheck_module(const char*, const version_triple&, module_look*);
template void take_look(const module_look&, check_report*);
#ifdef _WIN32
template void run_check(const wchar_t*, const wchar_t*, wide_check_report*, module_identity*);
template void recheck_module(const wchar_t*, const version_triple&, module_look*);
template void take_look(const module_look&, wide_check_report*);
#endif

}  // namespace vcheck
