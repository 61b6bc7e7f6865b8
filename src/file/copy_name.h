// The name that the replace gives its copy of the module: "korlam.nlm.",
// 16 lower-case hex digits, ".tmp"; the one form a later run removes.
#ifndef VCHECK_FILE_COPY_NAME_H
#define VCHECK_FILE_COPY_NAME_H

#include <stddef.h>

#include "module_name.h"

namespace vcheck {

constexpr char COPY_LEAD[] = VCHECK_MODULE_NAME ".";
constexpr size_t COPY_TOKEN_SIZE = 16;
constexpr char COPY_END[] = ".tmp";

// Whether name, in bytes or UTF-16, is of that form exactly.
template <typename Char>
bool is_module_copy_name(const Char* name) {
    const size_t lead = sizeof COPY_LEAD - 1, end = sizeof COPY_END - 1;
    for (size_t i = 0; i < lead; ++i) {
        if (name[i] != static_cast<Char>(COPY_LEAD[i])) return false;
    }
    for (size_t i = lead; i < lead + COPY_TOKEN_SIZE; ++i) {
        const Char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    for (size_t i = 0; i <= end; ++i) {
        const Char want = i < end ? static_cast<Char>(COPY_END[i]) : 0;
        if (name[lead + COPY_TOKEN_SIZE + i] != want) return false;
    }
    return true;
}

}  // namespace vcheck

#endif
