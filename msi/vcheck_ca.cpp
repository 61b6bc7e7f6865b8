// VCheck, a Windows Installer custom action over the check: it reads the
// folders in VCHECK_MODULE_ROOT and VCHECK_VERSION_DIR, sets VCHECK_RESULT to
// 1, 0 or -1 and writes the answer, in words, to the installation log.
#include <stdio.h>
#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

#include "check.h"
#include "check_words.h"

namespace {

// Room for a folder property; a longer one cannot make a path the check takes.
constexpr DWORD FOLDER_CAPACITY = 1024;
constexpr wchar_t MODULE_ROOT[] = L"VCHECK_MODULE_ROOT";
constexpr wchar_t VERSION_DIR[] = L"VCHECK_VERSION_DIR";

void log_line(MSIHANDLE install, const char* text) {
    const MSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringA(record, 0, text);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

// A folder property with its final backslash; false when it is empty,
// missing or too long.
bool folder_property(MSIHANDLE install, const wchar_t* name, wchar_t* out) {
    DWORD length = FOLDER_CAPACITY - 1;
    if (MsiGetPropertyW(install, name, out, &length) != ERROR_SUCCESS || length == 0) return false;
    if (out[length - 1] != L'\\' && out[length - 1] != L'/') {
        out[length] = L'\\';
        out[length + 1] = L'\0';
    }
    return true;
}

// The name in the ANSI code page; false when a letter had to be replaced or
// it does not fit.
bool spelled_in_ansi(const wchar_t* name, char* out, int size) {
    BOOL lossy = FALSE;
    return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, out, size, nullptr,
                               &lossy) != 0 &&
           !lossy;
}

// The folder as the ANSI code page spells it, or else by its short name,
// which Windows spells in ASCII; false when neither spells it.
bool ansi_folder(const wchar_t* folder, char* out, int size) {
    if (spelled_in_ansi(folder, out, size)) return true;
    wchar_t short_name[FOLDER_CAPACITY];
    const DWORD length = GetShortPathNameW(folder, short_name, FOLDER_CAPACITY);
    return length != 0 && length < FOLDER_CAPACITY && spelled_in_ansi(short_name, out, size);
}

UINT authoring_error(MSIHANDLE install, const wchar_t* name) {
    char line[128];
    snprintf(line, sizeof line, "vcheck: %ls is empty or too long; set it before VCheck runs",
             name);
    log_line(install, line);
    return ERROR_INSTALL_FAILURE;
}

void set_result(MSIHANDLE install, int32_t result) {
    MsiSetPropertyW(install, L"VCHECK_RESULT", result > 0 ? L"1" : result < 0 ? L"-1" : L"0");
}

// An install folder that neither name spells: a module there cannot be read,
// so it is kept; where there is none, the module is installed.
UINT unspelled_root(MSIHANDLE install, const wchar_t* root) {
    wchar_t module[FOLDER_CAPACITY + 32];
    _snwprintf(module, FOLDER_CAPACITY + 32, L"%lssystem\\korlam.nlm", root);
    const bool present = GetFileAttributesW(module) != INVALID_FILE_ATTRIBUTES;
    set_result(install, present ? -1 : 1);
    log_line(install, present ? "vcheck: -1  keep: the install folder has neither an ANSI nor a "
                                "short name, so the module there cannot be read"
                              : "vcheck: 1  install: no installed module in the install folder");
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall VCheck(MSIHANDLE install) {
    wchar_t root[FOLDER_CAPACITY + 1];
    wchar_t media[FOLDER_CAPACITY + 1];
    char line[2 * vcheck::PATH_CAPACITY + 96];
    // An empty folder would read as "no module" and replace a newer one.
    if (!folder_property(install, MODULE_ROOT, root)) return authoring_error(install, MODULE_ROOT);
    if (!folder_property(install, VERSION_DIR, media)) return authoring_error(install, VERSION_DIR);
    char ansi_media[vcheck::PATH_CAPACITY];
    if (!ansi_folder(media, ansi_media, sizeof ansi_media)) {
        log_line(install,
                 "vcheck: the check cannot be made: the folder of korlam.ver has "
                 "neither an ANSI nor a short name");
        return ERROR_INSTALL_FAILURE;
    }
    char ansi_root[vcheck::PATH_CAPACITY];
    if (!ansi_folder(root, ansi_root, sizeof ansi_root)) return unspelled_root(install, root);
    vcheck::check_report report;
    vcheck::run_check(ansi_root, ansi_media, &report);
    char why[2 * vcheck::PATH_CAPACITY + 64];
    tool::reason(report, ansi_root, ansi_media, why, sizeof why);
    snprintf(line, sizeof line, "vcheck: %ld  %s: %s", long(report.result),
             tool::verdict(report.result), why);
    log_line(install, line);
    set_result(install, report.result);
    return ERROR_SUCCESS;
}
