// VCheck, a Windows Installer custom action over the check: it reads the
// folders in VCHECK_MODULE_ROOT and VCHECK_VERSION_DIR, checks the media
// against itself (a version file with a record, and the package's module of
// its version, read from wherever the package keeps it), compares an equal
// module with the package's, sets VCHECK_RESULT to 1 (also for a torn equal
// module), 0 or -1 and writes the answer, in words, to the installation log. Broken media, a
// mismatched pair and a module that stands but will not open stop the
// installation instead. Run again in a repair (VCheckRepair, after
// CostFinalize), it checks the module below the folder the reinstall
// writes to and takes the component out of a repair that would write over
// a whole or newer one. Folders stay in UTF-16 from the property to the
// file system.
#include <string.h>
#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

#include "check/check.h"
#include "check_words.h"
#include "folder_property.h"
#include "line.h"
#include "module_component.h"
#include "package_module.h"
#include "replace/replace.h"
#include "replace_words.h"

namespace {

// Room for a folder property: a longer one cannot make a path the check
// takes, and one that fits goes to the check, which judges its length.
using vcheck::HOST_PATH_CAPACITY;
constexpr wchar_t MODULE_ROOT[] = L"VCHECK_MODULE_ROOT";
constexpr wchar_t VERSION_DIR[] = L"VCHECK_VERSION_DIR";
// A log line: the answer, a failure, or an authoring error.
constexpr size_t LINE_CAPACITY = words::REPLACE_ANSWER_CAPACITY;
// The package's module in words: the package's path and what it names.
constexpr wchar_t MODULE_IN_PACKAGE[] = L" (its " VCHECK_MODULE_NAME ")";
constexpr DWORD MODULE_FILE_CAPACITY =
    HOST_PATH_CAPACITY + sizeof MODULE_IN_PACKAGE / sizeof MODULE_IN_PACKAGE[0];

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

UINT authoring_error(MSIHANDLE install, const wchar_t* name) {
    char line[128];
    words::utf8_from_utf16(name, line, sizeof line);
    words::line_after(line, sizeof line).add(" is empty or too long; set it before VCheck runs");
    log_line(install, line);
    return ERROR_INSTALL_FAILURE;
}

// The package's module named in words: the package's path and " (its
// korlam.nlm)", or "the package" where the property is empty or too long.
void module_file_words(MSIHANDLE install, wchar_t (&out)[MODULE_FILE_CAPACITY]) {
    DWORD length = HOST_PATH_CAPACITY;
    if (MsiGetPropertyW(install, L"OriginalDatabase", out, &length) != ERROR_SUCCESS ||
        length == 0) {
        wcscpy(out, L"the package");
        length = static_cast<DWORD>(wcslen(out));
    }
    wcscpy(out + length, MODULE_IN_PACKAGE);
}

// A failure in the replace's words; the installation stops.
UINT stop_with(MSIHANDLE install, const vcheck::replace_report& report) {
    char line[LINE_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    log_line(install, line);
    return ERROR_INSTALL_FAILURE;
}

// The media's bytes of the module, in order, to the replace's feed; false
// once the head is all that is wanted, which ends the read.
bool take_shipped(void* context, const unsigned char* bytes, uint32_t count) {
    return vcheck::feed_bytes(static_cast<vcheck::shipped_feed*>(context), bytes, count);
}

// A module the package cannot give: the installation stops, never on a guess.
UINT stop_unread(MSIHANDLE install, const vcheck::replace_report& report,
                 const package::reading& r) {
    char line[LINE_CAPACITY];
    words::line l = words::empty_line(line, sizeof line);
    l.add("error: cannot read the module file ");
    l.add_path(report.module_file);
    l.add(" from the package: ");
    char why[LINE_CAPACITY];
    package::fault_words(r, why, sizeof why);
    l.add(why);
    l.add("; the installed module is as it was");
    log_line(install, line);
    return ERROR_INSTALL_FAILURE;
}

// The package's module read from its media into the replace's feed, which
// checks it against the version file on every answer and compares an equal
// installed module with it byte for byte. ERROR_SUCCESS, or the failure logged.
UINT check_package_module(MSIHANDLE install, vcheck::replace_report* report) {
    vcheck::shipped_feed feed;
    vcheck::start_feed(*report, &feed);
    package::reading r;
    package::read_module(install, package::sink{take_shipped, &feed}, &r);
    switch (vcheck::end_feed(&feed, r.why == package::fault::none, package::read_whole(r), r.size,
                             report)) {
        case vcheck::feed_end::no_head:
            return stop_unread(install, *report, r);
        case vcheck::feed_end::stopped:
            return stop_with(install, *report);
        case vcheck::feed_end::compared:
            break;
    }
    return ERROR_SUCCESS;
}

// The answer as logged: the replace's words, and where the equal module
// is torn, that the package's replaces it; then the words a repair adds.
void log_answer(MSIHANDLE install, const vcheck::replace_report& report,
                vcheck::replace_outcome outcome, const char* then = "") {
    char line[LINE_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    if (outcome == vcheck::replace_outcome::installed && report.check.result == 0)
        words::line_after(line, sizeof line).add("; the package's module replaces it");
    words::line_after(line, sizeof line).add(then);
    log_line(install, line);
}

// 1 where the package's module is put in place: an older or missing one, or a torn equal one.
void set_result(MSIHANDLE install, vcheck::replace_outcome outcome) {
    MsiSetPropertyW(install, L"VCHECK_RESULT",
                    words::result_text<wchar_t>(vcheck::outcome_answer(outcome)));
}

// The check on the module below root, the media checked against itself and
// an equal module compared with the package's: ERROR_SUCCESS with the report,
// or the failure logged.
UINT check_below(MSIHANDLE install, const wchar_t* root, vcheck::replace_report* report) {
    wchar_t version_dir[HOST_PATH_CAPACITY];
    if (!folder_property(install, VERSION_DIR, version_dir))
        return authoring_error(install, VERSION_DIR);
    wchar_t module_file[MODULE_FILE_CAPACITY];
    module_file_words(install, module_file);
    const bool media = vcheck::check_media(module_file, root, version_dir, report);
    // A path the check could not compose is empty, whichever step decided.
    if (report->check.module_path[0] == 0) return authoring_error(install, MODULE_ROOT);
    if (report->check.version_path[0] == 0) return authoring_error(install, VERSION_DIR);
    if (!media) return stop_with(install, *report);
    return check_package_module(install, report);
}

// The first install: the answer in VCHECK_RESULT, which the component's condition reads.
UINT first_install(MSIHANDLE install) {
    wchar_t root[HOST_PATH_CAPACITY];
    // A folder that the check cannot take, empty or too long, would read as
    // "no module" and replace a newer one: the installation stops instead.
    if (!folder_property(install, MODULE_ROOT, root)) return authoring_error(install, MODULE_ROOT);
    vcheck::replace_report report;
    const UINT checked = check_below(install, root, &report);
    if (checked != ERROR_SUCCESS) return checked;
    const vcheck::replace_outcome outcome = report.outcome;
    log_answer(install, report, outcome);
    set_result(install, outcome);
    return ERROR_SUCCESS;
}

// A repair that reinstalls the module's component: the module below the
// folder it writes to is checked, and unless it is to be installed the
// component leaves the repair, so that no mode of it (REINSTALLMODE's "a"
// among them) writes over a module that is whole or newer.
UINT repair(MSIHANDLE install) {
    wchar_t name[package::KEY_CAPACITY];
    if (!component::reinstalled(install, name)) {
        log_line(install, "the repair leaves the module: this product's component of it is "
                          "not reinstalled");
        return ERROR_SUCCESS;
    }
    wchar_t root[HOST_PATH_CAPACITY];
    if (!component::module_root(install, name, root)) {
        log_line(install, "error: the module's component does not lie in a folder named system; "
                          "the installed module is as it was");
        return ERROR_INSTALL_FAILURE;
    }
    vcheck::replace_report report;
    const UINT checked = check_below(install, root, &report);
    if (checked != ERROR_SUCCESS) return checked;
    const vcheck::replace_outcome outcome = report.outcome;
    const bool installs = outcome == vcheck::replace_outcome::installed;
    const bool left = installs || component::leave_as_it_stands(install, name);
    log_answer(install, report, outcome, installs ? "" : "; the repair leaves it as it stands");
    if (!left) {
        log_line(install, "error: the module's component cannot be taken out of the repair; "
                          "the installed module is as it was");
        return ERROR_INSTALL_FAILURE;
    }
    set_result(install, outcome);
    return ERROR_SUCCESS;
}

// Whether the product is installed: this run is a maintenance run.
bool maintenance(MSIHANDLE install) {
    wchar_t value[8];
    DWORD length = sizeof value / sizeof value[0];
    const UINT r = MsiGetPropertyW(install, L"Installed", value, &length);
    return (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) && length > 0;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall VCheck(MSIHANDLE install) {
    return maintenance(install) ? repair(install) : first_install(install);
}
