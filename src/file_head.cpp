#include "file_head.h"

#include "file/file_io.h"

namespace vcheck {

template <typename Char>
int32_t read_file_head(const Char* path, unsigned char (&head)[HEAD_SIZE]) {
    file_handle file{};
    if (!open_existing_file(path, &file)) return -1;
    const int32_t count = read_head(file, head, HEAD_SIZE);
    close_file(file);
    return count;
}

template int32_t read_file_head(const char*, unsigned char (&)[HEAD_SIZE]);
#ifdef _WIN32
template int32_t read_file_head(const wchar_t*, unsigned char (&)[HEAD_SIZE]);
#endif

}  // namespace vcheck
