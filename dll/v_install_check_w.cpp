// v_install_check_w: for an installer that puts the module in place itself,
// what to do with the module file it carries, and why, in one call.
#include "file/own_folder_win32.h"
#include "replace/replace.h"
#include "replace_words.h"
#include "vcheck.h"

extern "C" VCHECK_API int32_t VCHECK_CALL v_install_check_w(const wchar_t* module_file,
                                                            const wchar_t* module_root,
                                                            const wchar_t* version_dir,
                                                            wchar_t* words, int32_t capacity) {
    vcheck::replace_report report;
    vcheck::replace_module(module_file, module_root, version_dir, &report,
                           vcheck::replace_job::dry_run);
    // The kit's copy in {tmp}, beside this DLL, is, to the user, the setup's own.
    if (vcheck::beside_this_dll(module_file))
        report.module_file_named = VCHECK_MODULE_NAME " that this setup carries";
    if (words != nullptr && capacity > 0) {
        char line[words::REPLACE_ANSWER_CAPACITY];
        words::replace_answer(report, line, sizeof line);
        words::utf16_from_utf8(line, words, static_cast<size_t>(capacity));
    }
    return report.outcome == vcheck::replace_outcome::failed
               ? VCHECK_STOP
               : vcheck::outcome_answer(report.outcome);
}
