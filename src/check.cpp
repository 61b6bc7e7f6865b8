// The check: compose, open, read, close, then decode and compare; one code
// path for 8-bit and UTF-16 prefixes.
#include "check.h"

#include <string.h>

#include "file/file_io.h"

namespace vcheck {

namespace {

// prefix followed by the ASCII name, or false (and an empty path) when the
// prefix is null or the two do not fit; the prefix is never read past what
// could fit.
template <typename Char, size_t N>
bool compose_path(Char* out, const Char* prefix, const char (&name)[N]) {
    out[0] = 0;
    if (prefix == nullptr) return false;
    const size_t max_prefix = static_cast<size_t>(PATH_CAPACITY) - N;
    size_t length = 0;
    while (length <= max_prefix && prefix[length] != 0) ++length;
    if (length > max_prefix) return false;
    memcpy(out, prefix, length * sizeof(Char));
    // The name's terminating NUL comes along.
    for (size_t i = 0; i < N; ++i) out[length + i] = static_cast<Char>(name[i]);
    return true;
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
    const bool module_named = compose_path(report->module_path, module_root, MODULE_FILE_NAME);
    const bool version_named = compose_path(report->version_path, version_dir, VERSION_FILE_NAME);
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
void recheck_module(const basic_check_report<Char>& first, const version_triple& wanted,
                    basic_check_report<Char>* report) {
    *report = first;
    report->installed_read = false;
    report->installed = version_triple{};
    report->module_reading = NOT_READ;
    report->wanted_read = true;
    report->wanted = wanted;
    file_handle module{};
    if (!open_existing_file(report->module_path, &module))
        return decide(report, 1, check_step::module_unopenable);
    unsigned char head[HEAD_SIZE];
    const int32_t count = read_head(module, head, HEAD_SIZE);
    close_file(module);
    report->installed_read =
        read_module_record(head, count, &report->installed, &report->module_reading);
    if (!report->installed_read) return decide(report, 1, check_step::module_no_record);
    decide(report, compare_for_install(report->installed, wanted), check_step::compared);
}

template void run_check(const char*, const char*, check_report*, module_identity*);
template void recheck_module(const check_report&, const version_triple&, check_report*);
#ifdef _WIN32
template void run_check(const wchar_t*, const wchar_t*, wide_check_report*, module_identity*);
template void recheck_module(const wide_check_report&, const version_triple&, wide_check_report*);
#endif

}  // namespace vcheck
