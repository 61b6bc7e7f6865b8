// nsVCheck, an NSIS plug-in over the check. nsVCheck::Check pops the module
// root and the version folder, and pushes the answer in words, then the
// result: 1, 0 or -1, or "error" (with the error flag set) when the stack
// did not hold both. nsVCheck::Install pops the module file to install
// first, checks the media against itself, runs the same check and replaces the
// module whole with the file on 1, or when an equal one is torn; it pushes
// what was done in words, then 1 (replaced), 0 or -1 (kept), or "error"
// with the error flag (broken media, a mismatched pair, a failed copy) when
// the module is as it was; either way it appends the words to vcheck.log in
// the user's temporary folder, which a silent run leaves to be read. NSIS
// extracts, calls and unloads it itself, so a folder's name never passes
// through a call string. Built once per NSIS
// target: x86-ansi, x86-unicode and amd64-unicode.
#include <windows.h>
// windows.h first: the plug-in API needs its types.
#include <nsis/pluginapi.h>

#include "check/check.h"
#include "check_words.h"
#include "file/own_folder_win32.h"
#include "replace/replace.h"
#include "replace_words.h"
#include "temp_log.h"

namespace {

using vcheck::HOST_PATH_CAPACITY;
// The answer as the program prints it, or what a replace did.
constexpr int LINE_CAPACITY = static_cast<int>(words::REPLACE_ANSWER_CAPACITY);

// A path from the stack (a folder, or the module file) in UTF-16; an ANSI
// installer's is widened from the ANSI code page, in which it holds its paths.
bool pop_path(wchar_t (&out)[HOST_PATH_CAPACITY]) {
#ifdef UNICODE
    return popstringn(out, HOST_PATH_CAPACITY) == 0;
#else
    char text[HOST_PATH_CAPACITY];
    if (popstringn(text, HOST_PATH_CAPACITY) != 0) return false;
    return MultiByteToWideChar(CP_ACP, 0, text, -1, out, HOST_PATH_CAPACITY) != 0;
#endif
}

// UTF-8 text pushed as the installer holds strings: UTF-16, or ANSI.
void push_text(const char* text) {
    wchar_t wide[LINE_CAPACITY];
    words::utf16_from_utf8(text, wide, LINE_CAPACITY);
#ifdef UNICODE
    pushstring(wide);
#else
    char ansi[LINE_CAPACITY];
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, LINE_CAPACITY, nullptr, nullptr) == 0)
        ansi[0] = '\0';
    ansi[LINE_CAPACITY - 1] = '\0';
    pushstring(ansi);
#endif
}

// 1, 0 or -1 as the installer reads it.
void push_result(int32_t result) {
    pushstring(words::result_text<TCHAR>(result));
}

// The words, then "error", with the error flag: IfErrors sees it, as it
// sees a plug-in that failed to load.
void push_error(const char* why, extra_parameters* extra) {
    push_text(why);
    pushstring(TEXT("error"));
    if (extra) extra->exec_flags->exec_error = 1;
}

}  // namespace

extern "C" __declspec(dllexport) void Check(HWND, int string_size, LPTSTR variables,
                                            stack_t** stacktop, extra_parameters* extra) {
    EXDLL_INIT();
    wchar_t root[HOST_PATH_CAPACITY];
    wchar_t version_dir[HOST_PATH_CAPACITY];
    if (!pop_path(root) || !pop_path(version_dir)) {
        push_error("nsVCheck::Check takes two strings: the module root and the version folder",
                   extra);
        return;
    }
    vcheck::wide_check_report report;
    vcheck::run_check(root, version_dir, &report);
    char line[LINE_CAPACITY];
    words::answer(report, line, sizeof line);
    push_text(line);
    push_result(report.result);
}

extern "C" __declspec(dllexport) void Install(HWND, int string_size, LPTSTR variables,
                                              stack_t** stacktop, extra_parameters* extra) {
    EXDLL_INIT();
    wchar_t module_file[HOST_PATH_CAPACITY];
    wchar_t root[HOST_PATH_CAPACITY];
    wchar_t version_dir[HOST_PATH_CAPACITY];
    if (!pop_path(module_file) || !pop_path(root) || !pop_path(version_dir)) {
        push_error(
            "nsVCheck::Install takes three strings: the module file, the module root "
            "and the version folder",
            extra);
        return;
    }
    vcheck::replace_report report;
    vcheck::replace_module(module_file, root, version_dir, &report, vcheck::replace_job::install);
    // The kit's copy in $PLUGINSDIR is, to the user, the installer's own.
    if (vcheck::beside_this_dll(module_file))
        report.module_file_named = VCHECK_MODULE_NAME " that this installer carries";
    char line[LINE_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    nsis_log::append(line);
    if (report.outcome == vcheck::replace_outcome::failed) return push_error(line, extra);
    push_text(line);
    // A torn equal module replaced counts as installed.
    push_result(vcheck::outcome_answer(report.outcome));
}
