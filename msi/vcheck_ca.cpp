// VCheck, a Windows Installer custom action over the check: it reads the
// folders in VCHECK_MODULE_ROOT and VCHECK_VERSION_DIR, sets VCHECK_RESULT to
// 1, 0 or -1 and writes the answer, in words, to the installation log. A
// module that stands but will not open stops the installation instead.
// Folders stay in UTF-16 from the property to the file system.
#include <stdio.h>
#include <string.h>
#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

#include "check.h"
#include "check_words.h"
#include "replace_words.h"
#include "unopened_module.h"

namespace {

// Room for a folder property: a longer one cannot make a path the check
// takes, and one that fits goes to the check, which judges its length.
constexpr DWORD FOLDER_CAPACITY = 1024;
constexpr wchar_t MODULE_ROOT[] = L"VCHECK_MODULE_ROOT";
constexpr wchar_t VERSION_DIR[] = L"VCHECK_VERSION_DIR";
// A log line: the answer, or an authoring error.
constexpr size_t LINE_CAPACITY = words::ANSWER_CAPACITY;

// Text for a formatted string, where [ ] { } are syntax: each becomes [\c],
// which stands for c itself; cut where the next character's form does not fit.
void escape_format(const wchar_t* text, wchar_t* out, size_t capacity) {
    size_t n = 0;
    for (; *text != L'\0'; ++text) {
        const wchar_t c = *text;
        const bool syntax = c == L'[' || c == L']' || c == L'{' || c == L'}';
        const size_t length = syntax ? 4 : 1;
        if (n + length >= capacity) break;
        if (syntax) {
            out[n++] = L'[';
            out[n++] = L'\\';
            out[n++] = c;
            out[n++] = L']';
        } else {
            out[n++] = c;
        }
    }
    out[n] = L'\0';
}

// Logs "vcheck: " and the UTF-8 text, handed to Windows Installer in UTF-16
// as a template that stands for the text alone.
void log_line(MSIHANDLE install, const char* text) {
    wchar_t wide[LINE_CAPACITY];
    words::utf16_from_utf8(text, wide, LINE_CAPACITY);
    wchar_t line[sizeof "vcheck: " + 4 * LINE_CAPACITY] = L"vcheck: ";
    const size_t lead = sizeof "vcheck: " - 1;
    escape_format(wide, line + lead, sizeof line / sizeof line[0] - lead);
    const MSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, line);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

// A folder property with its final backslash; false when it is empty,
// missing or too long.
bool folder_property(MSIHANDLE install, const wchar_t* name, wchar_t (&out)[FOLDER_CAPACITY]) {
    // One unit kept back for the backslash that may be added.
    DWORD length = FOLDER_CAPACITY - 1;
    if (MsiGetPropertyW(install, name, out, &length) != ERROR_SUCCESS || length == 0) return false;
    if (out[length - 1] != L'\\' && out[length - 1] != L'/') {
        out[length] = L'\\';
        out[length + 1] = L'\0';
    }
    return true;
}

UINT authoring_error(MSIHANDLE install, const wchar_t* name) {
    char line[128];
    words::utf8_from_utf16(name, line, sizeof line);
    const size_t n = strlen(line);
    snprintf(line + n, sizeof line - n, " is empty or too long; set it before VCheck runs");
    log_line(install, line);
    return ERROR_INSTALL_FAILURE;
}

// Where the installed module's name holds something that the check could
// not open: never taken for no module, since its 1 would put an older module
// over a newer one that another program holds open for a moment. True when
// nothing stands there, or when it opened after a wait and was checked again.
bool settle_unopened(MSIHANDLE install, const wchar_t* root, const wchar_t* version_dir,
                     vcheck::wide_check_report* report) {
    vcheck::module_folder folder{-1, report->module_path,
                                 vcheck::module_name_at(report->module_path)};
    vcheck::system_error error = 0;
    vcheck::unopened kind = vcheck::unopened::absent;
    if (vcheck::open_module_folder(report->module_path, &folder, &error)) {
        kind = vcheck::settle_unopened(folder, &error);
        vcheck::close_module_folder(folder);
    } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        kind = vcheck::unopened::unreadable;
    }
    if (kind == vcheck::unopened::opens) vcheck::run_check(root, version_dir, report);
    if (kind == vcheck::unopened::absent ||
        report->decided_by != vcheck::check_step::module_unopenable)
        return true;
    char line[LINE_CAPACITY];
    words::unopened_answer(kind == vcheck::unopened::opens ? vcheck::unopened::unreadable : kind,
                           report->module_path, error, line, sizeof line);
    log_line(install, line);
    return false;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall VCheck(MSIHANDLE install) {
    wchar_t root[FOLDER_CAPACITY];
    wchar_t version_dir[FOLDER_CAPACITY];
    // A folder that the check cannot take, empty or too long, would read as
    // "no module" and replace a newer one: the installation stops instead.
    if (!folder_property(install, MODULE_ROOT, root)) return authoring_error(install, MODULE_ROOT);
    if (!folder_property(install, VERSION_DIR, version_dir))
        return authoring_error(install, VERSION_DIR);
    vcheck::wide_check_report report;
    vcheck::run_check(root, version_dir, &report);
    // A path the check could not compose is empty, whichever step decided.
    if (report.module_path[0] == 0) return authoring_error(install, MODULE_ROOT);
    if (report.version_path[0] == 0) return authoring_error(install, VERSION_DIR);
    if (report.decided_by == vcheck::check_step::module_unopenable &&
        !settle_unopened(install, root, version_dir, &report))
        return ERROR_INSTALL_FAILURE;
    char line[words::ANSWER_CAPACITY];
    words::answer(report, line, sizeof line);
    log_line(install, line);
    MsiSetPropertyW(install, L"VCHECK_RESULT",
                    report.result > 0   ? L"1"
                    : report.result < 0 ? L"-1"
                                        : L"0");
    return ERROR_SUCCESS;
}
