// The check's answer in words, as the program and the MSI custom action say it.
#ifndef VCHECK_TOOLS_CHECK_WORDS_H
#define VCHECK_TOOLS_CHECK_WORDS_H

#include <stddef.h>
#include <stdint.h>

#include "check.h"

namespace tool {

// "install", "equal" or "keep".
const char* verdict(int32_t result);

// The sentence that says which step chose the result; the prefixes name a
// path that could not be composed.
void reason(const vcheck::check_report& r, const char* module_root, const char* version_dir,
            char* out, size_t size);

}  // namespace tool

#endif
