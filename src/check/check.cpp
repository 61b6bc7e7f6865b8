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

// The module opened through opener, or by its path.
template <typename Char>
bool open_module(const module_opener<Char>* opener, const Char* path, size_t name_at,
                 file_handle* out) {
    if (opener == nullptr) return open_existing_file(path, out);
    return opener->open(opener->context, path, name_at, out);
}

template <typename Char>
void decide(basic_check_report<Char>* report, int32_t result, check_step step) {
    report->result = result;
    report->decided_by = step;
}

}  // namespace

template <typename Char>
void run_check(const Char* module_root, const Char* version_dir, basic_check_report<Char>* report,
               module_identity* expected, const module_opener<Char>* opener) {
    if (expected != nullptr) *expected = module_identity{};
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
    if (!open_module(opener, report->module_path, report->module_name_at, &module))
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
    if (expected != nullptr && report->wanted_read)
        read_module_identity(version_head, version_count, expected);
    if (!report->installed_read) return decide(report, 1, check_step::module_no_record);
    if (!report->wanted_read) return decide(report, -1, check_step::version_no_record);
    decide(report, compare_for_install(report->installed, report->wanted), check_step::compared);
}

template <typename Char>
void recheck_module(const Char* module_path, size_t name_at, const version_triple& wanted,
                    second_look* out, const module_opener<Char>* opener) {
    *out = NO_MODULE_LOOK;
    file_handle module{};
    if (!open_module(opener, module_path, name_at, &module)) return;
    recheck_open_module(module, wanted, out);
    close_file(module);
}

void recheck_open_module(file_handle module, const version_triple& wanted, second_look* out) {
    *out = second_look{1, check_step::module_no_record, false, version_triple{}, NOT_READ};
    unsigned char head[HEAD_SIZE];
    const int32_t count = read_head(module, head, HEAD_SIZE);
    out->installed_read = read_module_record(head, count, &out->installed, &out->module_reading);
    if (!out->installed_read) return;
    out->decided_by = check_step::compared;
    out->result = compare_for_install(out->installed, wanted);
}

template <typename Char>
void apply_second_look(const second_look& look, basic_check_report<Char>* report) {
    report->result = look.result;
    report->decided_by = look.decided_by;
    report->installed_read = look.installed_read;
    report->installed = look.installed;
    report->module_reading = look.module_reading;
}

template void run_check(const char*, const char*, check_report*, module_identity*,
                        const module_opener<char>*);
template void recheck_module(const char*, size_t, const version_triple&, second_look*,
                             const module_opener<char>*);
template void apply_second_look(const second_look&, check_report*);
#ifdef _WIN32
template void run_check(const wchar_t*, const wchar_t*, wide_check_report*, module_identity*,
                        const module_opener<wchar_t>*);
template void recheck_module(const wchar_t*, size_t, const version_triple&, second_look*,
                             const module_opener<wchar_t>*);
template void apply_second_look(const second_look&, wide_check_report*);
#endif

}  // namespace vcheck
