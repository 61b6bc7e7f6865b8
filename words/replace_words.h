// A replace's outcome in words, as the program prints it and the NSIS
// plug-in pushes it: UTF-8 text.
#ifndef VCHECK_WORDS_REPLACE_WORDS_H
#define VCHECK_WORDS_REPLACE_WORDS_H

#include <stddef.h>

#include "check_words.h"
#include "replace/replace.h"

namespace words {

// Room for the answer and up to three paths of a failure, each of up to
// TEMP_PATH_CAPACITY units as UTF-8, and words.
constexpr size_t REPLACE_ANSWER_CAPACITY = ANSWER_CAPACITY + 9 * vcheck::TEMP_PATH_CAPACITY + 512;

// "installed", "equal", "keep" or "error".
const char* outcome_name(vcheck::replace_outcome outcome);

// The step's name in JSON: "replaced", "temp_unwritten" and so on.
const char* step_name(vcheck::replace_step step);

// An equal module's state against the media in JSON: "whole", "torn" or
// "rebuilt"; null when it was not compared, or could not be read.
const char* verdict_name(vcheck::module_verdict state);

// The lock's state in JSON: "held", "unoffered" and so on; null when never tried.
const char* lock_name(vcheck::lock_state state);

// Why a file did not open: the system's words, "a folder, not a file", or
// "not a regular file" ("not a disk file" on Windows).
void open_failure_text(const vcheck::open_failure& why, char* out, size_t size);

// That the module's folder is a link, never followed, and what to pass instead.
void folder_link_text(const vcheck::path_check_report& c, char* out, size_t size);

// That the version file's size:: or sha256:: field is malformed or given twice.
void field_fault_text(const vcheck::path_char* version_path,
                      const vcheck::module_identity& expected, char* out, size_t size);

// That a folder, a link or a device stands at the module's name.
void not_module_text(const vcheck::path_char* module_path, char* out, size_t size);

// One line: the check's answer, an equal module compared with the media, and what
// was done ("1  install: installed 4.2.7 is older than 4.3.0; installed
// whole: 4.3.0", "0  equal: ...; torn: its 307200 bytes are the shipped
// module's first; installed whole: 4.3.0"), or "error: ", which step failed
// and why, and that the module is as it was.
void replace_answer(const vcheck::replace_report& r, char* out, size_t size);

}  // namespace words

#endif
