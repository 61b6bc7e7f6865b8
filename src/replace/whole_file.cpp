#include "whole_file.h"

#include "copy_beside.h"
#include "file/path_capacity.h"

namespace vcheck {

namespace {

// The path, with "./" before a bare name.
constexpr int32_t CAPACITY = 2 + PATH_CAPACITY;

bool is_separator(path_char c) {
#ifdef _WIN32
    return c == L'\\' || c == L'/';
#else
    return c == '/';
#endif
}

// The path with a folder before its name ("./" where it has none), and
// where its name starts; false when it does not fit or names no file.
bool with_folder(const path_char* path, path_char (&out)[CAPACITY], size_t* name_at) {
    size_t length = 0, after_separator = 0;
    for (; path[length] != 0; ++length) {
        if (length + 2 >= PATH_CAPACITY) return false;
        if (is_separator(path[length])) after_separator = length + 1;
    }
    const size_t lead = after_separator == 0 ? 2 : 0;
    out[0] = '.';
    out[1] = '/';
    for (size_t i = 0; i <= length; ++i) out[lead + i] = path[i];
    *name_at = lead + after_separator;
    return length > after_separator;
}

// The copy written, flushed and renamed over the file; deleted on any failure.
bool write_in(const module_folder& folder, const unsigned char* bytes, int32_t count,
              system_error* error) {
    path_char copy_path[CAPACITY + TEMP_SUFFIX_CAPACITY];
    file_handle copy{};
    if (!create_copy_beside(folder, process_name_token, nullptr, copy_path,
                            sizeof copy_path / sizeof copy_path[0], &copy, error))
        return false;
    module_permissions permissions;
    swap_fault fault = swap_fault::none;
    if (write_block(copy, bytes, count, error) && flush_file(copy, error) &&
        take_standing_permissions(folder, &permissions, error) &&
        give_module_permissions(copy, permissions, error) &&
        swap_copy(folder, copy, copy_path, permissions, &fault, error)) {
        close_file(copy);
        return true;
    }
    system_error ignored = 0;
    discard_copy(folder, copy, copy_path, &ignored);
    return false;
}

}  // namespace

bool write_whole_file(const path_char* path, const unsigned char* bytes, int32_t count,
                      system_error* error) {
    path_char named[CAPACITY];
    module_folder folder{-1, named, 0};
    // A path too long, or naming a folder: no system error to give.
    *error = 0;
    if (!with_folder(path, named, &folder.name_at)) return false;
    if (!open_named_folder(named, &folder, error)) return false;
    const bool written = write_in(folder, bytes, count, error);
    close_module_folder(folder);
    return written;
}

}  // namespace vcheck
