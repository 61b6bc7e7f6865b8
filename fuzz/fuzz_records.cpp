// The marker search and both record readers against the plain oracle.
#include <stdlib.h>

#include <string>
#include <vector>

#include "check/version_record.h"
#include "oracle.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

// A heap block of exactly the input's size, so that any read past count
// lands outside the allocation and AddressSanitizer reports it.
std::vector<unsigned char> exact(const std::string& bytes) {
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

bool same(const vcheck::version_triple& got, const oracle::triple& want) {
    return got.major == want.major && got.minor == want.minor && got.revision == want.revision;
}

// Why a reader saw no record, told from the block itself: a marker the
// search sees, else a whole one it leaves out at the end, else none.
void check_reading(const std::string& block, long seen_at, bool found,
                   const vcheck::record_reading& r) {
    using vcheck::record_search;
    const size_t whole = block.find("VeRsIoN#");
    if (found) {
        check(r.search == record_search::found && r.marker_at == seen_at);
    } else if (seen_at >= 0) {
        check(r.search == record_search::record_cut && r.marker_at == seen_at);
    } else if (whole != std::string::npos) {
        check(r.search == record_search::marker_at_end && r.marker_at == long(whole));
    } else {
        check(r.search == record_search::no_marker && r.marker_at == -1);
    }
    const bool mark = block.size() >= 2 && ((block[0] == '\xff' && block[1] == '\xfe') ||
                                            (block[0] == '\xfe' && block[1] == '\xff'));
    check(r.utf16_mark == mark);
}

void check_block(const std::string& block) {
    const std::vector<unsigned char> owned = exact(block);
    const unsigned char* copy = owned.data();
    const auto count = static_cast<int32_t>(block.size());
    const long at = oracle::find(block, "VeRsIoN#");
    check(vcheck::find_marker(copy, count, vcheck::VERSION_MARKER) == at);

    vcheck::version_triple got{};
    oracle::triple want{};
    vcheck::record_reading reading{};
    const bool found = vcheck::read_module_record(copy, count, &got, &reading);
    check(found == oracle::module(block, &want));
    if (found) check(same(got, want));
    check_reading(block, at, found, reading);

    const bool marked = vcheck::read_version_file_record(copy, count, &got, &reading);
    check(marked == oracle::version_file(block, &want));
    if (marked) check(same(got, want));
    check_reading(block, at, marked, reading);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    const std::string input(reinterpret_cast<const char*>(data), size);
    check_block(input);
    // A short marker taken from the input: the bound holds for any length.
    if (size >= 2) {
        const size_t len = 1 + data[0] % 8 < size ? 1 + data[0] % 8 : size - 1;
        std::string marker = input.substr(1, len);
        if (marker.find('\0') == std::string::npos) {
            const std::string block = input.substr(1 + len);
            const std::vector<unsigned char> owned = exact(block);
            const auto count = static_cast<int32_t>(block.size());
            const long want = oracle::find(block, marker);
            check(vcheck::find_marker(owned.data(), count, marker.c_str()) == want);
        }
    }
    return 0;
}
