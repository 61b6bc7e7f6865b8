#include "copy_beside.h"

#include <stdio.h>

namespace vcheck {

namespace {

// Names tried before a copy is given up on.
constexpr int NAME_TRIES = 16;

// The path, a dot, the token and ".tmp"; false when it does not fit.
bool copy_name(const path_char* path, const char* token, path_char* out, size_t capacity) {
    char suffix[TEMP_SUFFIX_CAPACITY];
    const int n = snprintf(suffix, sizeof suffix, ".%s.tmp", token);
    if (n <= 0 || n >= TEMP_SUFFIX_CAPACITY) return false;
    size_t length = 0;
    while (path[length] != 0) ++length;
    if (length + static_cast<size_t>(n) >= capacity) return false;
    for (size_t i = 0; i < length; ++i) out[i] = path[i];
    for (int i = 0; i <= n; ++i)
        out[length + static_cast<size_t>(i)] = static_cast<path_char>(suffix[i]);
    return true;
}

}  // namespace

void process_name_token(void*, int attempt, char* token, size_t size) {
    snprintf(token, size, "%08lx%08lx", static_cast<unsigned long>(process_token()),
             static_cast<unsigned long>(clock_token() + static_cast<uint32_t>(attempt)));
}

bool take_standing_permissions(const module_folder& folder, module_permissions* permissions,
                               system_error* error) {
    *permissions = module_permissions{};
    file_handle file{};
    open_failure why{open_fault::refused, 0};
    if (!open_module_file(folder, &file, &why)) return true;
    const bool taken = take_module_permissions(file, permissions, error);
    close_file(file);
    return taken;
}

bool create_copy_beside(const module_folder& folder, name_token_maker token, void* context,
                        path_char* copy_path, size_t capacity, file_handle* copy,
                        system_error* error) {
    *error = 0;
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        char text[TEMP_SUFFIX_CAPACITY];
        token(context, attempt, text, sizeof text);
        if (!copy_name(folder.module_path, text, copy_path, capacity)) break;
        if (create_copy(folder, copy_path, copy, error)) return true;
        // A name that stands is passed over; any other failure is the answer.
        if (!name_taken(*error)) break;
    }
    copy_path[0] = 0;
    return false;
}

}  // namespace vcheck
