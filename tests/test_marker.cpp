// find_marker and the binary module record.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "record_case.h"
#include "scratch.h"
#include "version_record.h"

using vcheck::find_marker;
using vcheck::read_module_record;
using vcheck::version_triple;

namespace {

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

struct marker_case {
    const char* name;
    std::string block;
    int32_t count;  // -2: the whole block
    int32_t expected;
    const char* marker = vcheck::VERSION_MARKER;
};

using scratch::M;

const marker_case marker_cases[] = {
    {"at_start", M + "x", -2, 0},
    {"one_byte_after_is_enough", "ab" + M + "x", -2, 2},
    {"ending_on_last_byte_not_found", "ab" + M, -2, -1},
    {"block_that_is_the_marker", M, -2, -1},
    {"count_8_never_matches", M + "xyz", 8, -1},
    {"count_9_matches", M + "xyz", 9, 0},
    {"bytes_past_count_ignored", "abc" + M + "x", 11, -1},
    {"count_zero", M + "x", 0, -1},
    {"count_negative", M + "x", -1, -1},
    {"other_case", "VERSION#x", -2, -1},
    {"lower_case", "version#x", -2, -1},
    {"first_of_two", "-" + M + "1" + M + "2", -2, 1},
    {"partial_then_whole", "VeRsIoVeRsIoN#x", -2, 6},
    {"dense_first_bytes", "VVVVVV" + M + "x", -2, 6},
    // Past 16 false first-byte hits the search changes gear.
    {"many_false_hits", std::string(100, 'V') + M + "x", -2, 100},
    {"many_false_hits_bound", std::string(100, 'V') + M, -2, -1},
    {"many_partial_markers", std::string(40, 'V') + "VeRsIoN" + M + "x", -2, 47},
    {"many_hits_then_nothing", std::string(100, 'V'), -2, -1},
    {"last_byte_differs", "VeRsIoN$x", -2, -1},
    {"nul_bytes_are_data", std::string("\0\0", 2) + M + "x", -2, 2},
    {"short_marker_bound", "ab::", -2, -1, "::"},
    {"short_marker_found", "ab::c", -2, 2, "::"},
    {"empty_marker_finds_nothing", "abc", -2, -1, ""},
};

void PrintTo(const marker_case& c, std::ostream* os) {
    *os << c.name;
}

class FindMarker : public testing::TestWithParam<marker_case> {};

TEST_P(FindMarker, FindsFirstMatchFollowedByAByte) {
    const marker_case& c = GetParam();
    const int32_t count = c.count == -2 ? static_cast<int32_t>(c.block.size()) : c.count;
    EXPECT_EQ(find_marker(bytes(c.block), count, c.marker), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindMarker, testing::ValuesIn(marker_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindMarkerBounds, NeverReadsPastCount) {
    // The marker ends exactly at count; the byte after it lies past count.
    const std::string block = "xx" + M + "!";
    EXPECT_EQ(find_marker(bytes(block), 10, vcheck::VERSION_MARKER), -1);
    EXPECT_EQ(find_marker(bytes(block), 11, vcheck::VERSION_MARKER), 2);
}

TEST(FindMarkerBounds, NullArgumentsFindNothing) {
    EXPECT_EQ(find_marker(nullptr, 100, vcheck::VERSION_MARKER), -1);
    EXPECT_EQ(find_marker(bytes(M + "x"), 9, nullptr), -1);
}

using scratch::module_record;

const record_case record_cases[] = {
    {"plain", module_record(4, 2, 7) + "tail", true, {4, 2, 7}},
    {"unaligned", "abc" + module_record(1, 2, 3) + "t", true, {1, 2, 3}},
    {"all_ones_is_minus_one", module_record(0xffffffffu, 0, 0) + "t", true, {-1, 0, 0}},
    {"top_bit_only_is_min",
     module_record(0x80000000u, 0x7fffffffu, 0) + "t",
     true,
     {INT32_MIN, INT32_MAX, 0}},
    {"bytes_are_little_endian",
     module_record(0x01020304u, 0x100u, 0x10000u) + "t",
     true,
     {0x01020304, 0x100, 0x10000}},
    {"exactly_20_bytes_at_end", "ab" + module_record(5, 6, 7), true, {5, 6, 7}},
    {"19_bytes_is_no_record", "ab" + module_record(5, 6, 7).substr(0, 19), false, {}},
    {"9_bytes_is_no_record", M + "\x01", false, {}},
    {"first_of_two", module_record(1, 1, 1) + module_record(2, 2, 2), true, {1, 1, 1}},
    {"no_marker", std::string(64, 'x'), false, {}},
    {"other_case_marker", "VERSION#" + std::string(16, '\x01'), false, {}},
    {"empty", "", false, {}},
};

class ModuleRecord : public testing::TestWithParam<record_case> {};

TEST_P(ModuleRecord, DecodesFieldsAfterFirstMarker) {
    expect_record(read_module_record, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleRecord, testing::ValuesIn(record_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleRecordBounds, FieldsPastCountAreNotRead) {
    // The whole record is in memory, but count cuts it one byte short.
    const std::string head = module_record(4, 2, 7) + "t";
    version_triple v{};
    EXPECT_FALSE(read_module_record(bytes(head), 19, &v));
    EXPECT_TRUE(read_module_record(bytes(head), 20, &v));
}

}  // namespace
