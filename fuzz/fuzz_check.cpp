// v_check on a module file and a version file written from the input.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "oracle.h"
#include "vcheck.h"

namespace {

const size_t HEAD = 2048;

char folder[] = "/tmp/vcheck-fuzz-XXXXXX";

void remove_folder() {
    if (system((std::string("rm -rf ") + folder).c_str()) != 0) perror("rm");
}

std::string scratch_folder() {
    if (!mkdtemp(folder)) abort();
    const std::string dir = folder;
    if (system(("mkdir -p " + dir + "/m/system " + dir + "/v").c_str()) != 0) abort();
    atexit(remove_folder);
    return dir;
}

int open_descriptors() {
    DIR* fds = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(fds)) ++count;
    closedir(fds);
    return count;
}

void put(const std::string& path, bool present, const std::string& bytes) {
    unlink(path.c_str());
    if (!present) return;
    FILE* out = fopen(path.c_str(), "wb");
    if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) abort();
    fclose(out);
}

// Filler that pushes the content towards or past the end of the head.
std::string padding(unsigned choice) {
    const size_t sizes[] = {0, 0, HEAD - 40, HEAD + 1};
    return std::string(sizes[choice & 3u], '\x55');
}

}  // namespace

// Input: a flag byte (which files exist, how much filler precedes each),
// a split byte, then the module's bytes and the version file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = scratch_folder();
    if (size < 2) return -1;
    const unsigned flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t split = rest.empty() ? 0 : data[1] % (rest.size() + 1);
    const std::string module = padding(flags >> 2) + rest.substr(0, split);
    const std::string version = padding(flags >> 4) + rest.substr(split);
    const bool has_module = !(flags & 1u), has_version = !(flags & 2u);
    put(dir + "/m/system/korlam.nlm", has_module, module);
    put(dir + "/v/korlam.ver", has_version, version);

    const int before = open_descriptors();
    const int32_t got = v_check((dir + "/m/").c_str(), (dir + "/v/").c_str());
    if (open_descriptors() != before) abort();
    if (got != 1 && got != 0 && got != -1) abort();
    const std::string module_head = module.substr(0, HEAD);
    const std::string version_head = version.substr(0, HEAD);
    if (got !=
        oracle::answer(has_module ? &module_head : nullptr, has_version ? &version_head : nullptr))
        abort();
    return 0;
}
