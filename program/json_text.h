// JSON strings from bytes that may be anything.
#ifndef VCHECK_PROGRAM_JSON_TEXT_H
#define VCHECK_PROGRAM_JSON_TEXT_H

#include <stdio.h>

namespace program {

// Writes bytes, meant as UTF-8, as a quoted JSON string: each byte that is
// not part of valid UTF-8 becomes U+FFFD; quotes, backslashes and control
// characters are escaped.
void write_json_string(FILE* out, const char* bytes);

}  // namespace program

#endif
