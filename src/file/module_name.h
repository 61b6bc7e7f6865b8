// The module's file name, written once: the check composes it below the
// root, and the replace makes its lock's and its copies' names from it.
#ifndef VCHECK_FILE_MODULE_NAME_H
#define VCHECK_FILE_MODULE_NAME_H

// Macros, so that a host's words and the names below join it as literals.
#define VCHECK_MODULE_NAME "korlam.nlm"
#define VCHECK_WIDE_(text) L##text
#define VCHECK_WIDE(text) VCHECK_WIDE_(text)

namespace vcheck {

// The lock's name beside the module, in bytes and in UTF-16.
constexpr char LOCK_FILE_NAME[] = VCHECK_MODULE_NAME ".lock";
constexpr wchar_t WIDE_LOCK_FILE_NAME[] = VCHECK_WIDE(VCHECK_MODULE_NAME ".lock");

}  // namespace vcheck

#endif
