// v_check on a module file and a version file written from the input.
#include <stdlib.h>

#include <string>

#include "oracle.h"
#include "scratch.h"
#include "vcheck.h"

namespace {

const size_t HEAD = vcheck::HEAD_SIZE;

// Filler that pushes the content towards or past the end of the head.
std::string padding(unsigned choice) {
    const size_t sizes[] = {0, 0, HEAD - 40, HEAD + 1};
    return std::string(sizes[choice & 3u], '\x55');
}

// Writes the file afresh, or leaves it absent. Removing it first spares
// ext4 the write-back it forces when a file with data is truncated.
void put(const scratch::fs::path& file, bool present, const std::string& bytes) {
    std::error_code ignored;
    scratch::fs::remove(file, ignored);
    if (present) scratch::write_file(file, bytes);
}

}  // namespace

// Input: a flag byte (which files exist, how much filler precedes each),
// a split byte, then the module's bytes and the version file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const scratch::install_pair pair;
    static const std::string root = pair.root_prefix(), version_dir = pair.version_dir_prefix();
    static const scratch::fs::path module_file = pair.module_file(),
                                   version_file = pair.version_file();
    if (size < 2) return -1;
    const unsigned flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t split = rest.empty() ? 0 : data[1] % (rest.size() + 1);
    const std::string module = padding(flags >> 2) + rest.substr(0, split);
    const std::string version = padding(flags >> 4) + rest.substr(split);
    const bool has_module = !(flags & 1u), has_version = !(flags & 2u);
    put(module_file, has_module, module);
    put(version_file, has_version, version);

    const long before = scratch::open_file_count();
    const int32_t got = v_check(root.c_str(), version_dir.c_str());
    if (scratch::open_file_count() != before) abort();
    if (got != 1 && got != 0 && got != -1) abort();
    const std::string module_head = module.substr(0, HEAD);
    const std::string version_head = version.substr(0, HEAD);
    if (got !=
        oracle::answer(has_module ? &module_head : nullptr, has_version ? &version_head : nullptr))
        abort();
    return 0;
}
