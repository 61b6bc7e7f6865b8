// find_marker, the binary module record, and why a reader sees no record.
#include <gtest/gtest.h>
#include <limits.h>

#include <filesystem>
#include <string>

#include "check/version_record.h"
#include "record_case.h"
#include "replace/file_record.h"
#include "scratch.h"

using vcheck::find_marker;
using vcheck::read_module_record;
using vcheck::version_triple;

namespace {

// The pointer refers to the string's own storage and is valid only as long as the string; a
// temporary argument lasts until the end of the full expression that holds the call.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

struct marker_case {
    const char* name;
    std::string block;
    int32_t count;  // -2: the whole block
    int32_t expected;
    // Rows that stop after expected get the real marker; the last rows give their own.
    const char* marker = vcheck::VERSION_MARKER;
};

using scratch::M;

// A match counts only if at least one more byte lies within count. So "ab" and the marker, 10
// bytes, give -1, and one byte more gives 2. In "partial_then_whole" the search must restart
// inside the text: "VeRsIo" fails at its seventh byte, and the real marker begins right there, at
// 6. In "many_partial_markers" 40 single letters and a 7-byte near miss put it at 47.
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

// The row names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FindMarker, testing::ValuesIn(marker_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// This suite has a name of its own because GoogleTest does not let a plain TEST join a suite that
// has a fixture class.
TEST(FindMarkerBounds, NeverReadsPastCount) {
    // The marker ends exactly at count; the byte after it lies past count.
    const std::string block = "xx" + M + "!";
    // The '!' is in memory at index 10, but with a count of 10 it may not serve as the byte after
    // the marker.
    EXPECT_EQ(find_marker(bytes(block), 10, vcheck::VERSION_MARKER), -1);
    EXPECT_EQ(find_marker(bytes(block), 11, vcheck::VERSION_MARKER), 2);
}

TEST(FindMarkerBounds, NullArgumentsFindNothing) {
    EXPECT_EQ(find_marker(nullptr, 100, vcheck::VERSION_MARKER), -1);
    EXPECT_EQ(find_marker(bytes(M + "x"), 9, nullptr), -1);
    // The readers too, when asked why.
    vcheck::record_reading r{};
    version_triple v{};
    EXPECT_FALSE(read_module_record(nullptr, 100, &v, &r));
    EXPECT_EQ(static_cast<int>(r.search), static_cast<int>(vcheck::record_search::no_marker));
    EXPECT_FALSE(vcheck::read_version_file_record(nullptr, 100, &v, &r));
}

using scratch::module_record;

// A module record needs 20 bytes from the start of its marker and, unlike a bare marker, nothing
// after them. Fields are little-endian at any alignment: after "abc" they start at offset 11, and
// 0x01020304 is stored as 04 03 02 01. Rows that find nothing leave expected empty, as it is not
// compared. A cut record is refused whole, even when its first fields are complete.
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

RECORD_TABLE_TEST(ModuleRecord, DecodesFieldsAfterFirstMarker, read_module_record, record_cases);

TEST(ModuleRecordBounds, FieldsPastCountAreNotRead) {
    // The whole record is in memory, but count cuts it one byte short.
    const std::string head = module_record(4, 2, 7) + "t";
    version_triple v{};
    // At 19 the last byte of the revision lies outside count. The reading argument is left out in
    // these calls, so the answer must not depend on it.
    EXPECT_FALSE(read_module_record(bytes(head), 19, &v));
    EXPECT_TRUE(read_module_record(bytes(head), 20, &v));
}

// Why each reader sees a record or not, as the program explains it.
struct reading_case {
    const char* name;
    bool version_file;
    std::string head;
    int32_t count;  // -2: the whole head
    vcheck::record_search search;
    // Kept even when no record is seen, as long as the marker itself is within count; -1
    // otherwise.
    int32_t marker_at;
    // Independent of sight: a head can begin with the mark and still hold a readable record.
    bool utf16_mark = false;
};

using vcheck::record_search;

// The length is given because the text contains zero bytes, at the first of which a plain C string
// would end. It counts the 2-byte mark and four letters of 2 bytes each; the zeros between the
// letters keep the marker from matching.
const std::string UTF16_LE_MARKER = std::string("\xff\xfeV\0e\0R\0s\0", 10);

const reading_case reading_cases[] = {
    {"module_seen", false, "ab" + module_record(1, 2, 3) + "t", -2, record_search::found, 2},
    {"module_no_marker", false, std::string(64, 'x'), -2, record_search::no_marker, -1},
    {"module_marker_on_last_bytes", false, "ab" + M, -2, record_search::marker_at_end, 2},
    {"module_marker_alone", false, M, -2, record_search::marker_at_end, 0},
    {"module_marker_past_count", false, "abc" + M + "x", 10, record_search::no_marker, -1},
    {"module_marker_ends_at_count", false, "abc" + M + "x", 11, record_search::marker_at_end, 3},
    {"module_record_one_byte_short", false, "ab" + module_record(5, 6, 7).substr(0, 19), -2,
     record_search::record_cut, 2},
    {"module_record_of_one_field_byte", false, M + "\x01", -2, record_search::record_cut, 0},
    {"module_empty", false, "", -2, record_search::no_marker, -1},
    {"version_seen", true, "head\n" + M + "::4", -2, record_search::found, 5},
    {"version_marker_on_last_bytes", true, "abc" + M, -2, record_search::marker_at_end, 3},
    {"version_no_marker", true, "::4::2::7", -2, record_search::no_marker, -1},
    {"utf16_little_endian", true, UTF16_LE_MARKER, -2, record_search::no_marker, -1, true},
    {"utf16_big_endian", false, "\xfe\xff" + std::string(30, '\0'), -2, record_search::no_marker,
     -1, true},
    {"mark_past_count", true, UTF16_LE_MARKER, 1, record_search::no_marker, -1, false},
    {"no_mark", true, "\xff\xfd nothing", -2, record_search::no_marker, -1, false},
    {"mark_then_record", false, "\xff\xfe" + module_record(1, 0, 0) + "t", -2, record_search::found,
     2, true},
};

void PrintTo(const reading_case& c, std::ostream* os) {
    *os << c.name;
}

class RecordReading : public testing::TestWithParam<reading_case> {};

TEST_P(RecordReading, SaysWhyTheRecordIsOrIsNotSeen) {
    const reading_case& c = GetParam();
    const int32_t count = c.count == -2 ? static_cast<int32_t>(c.head.size()) : c.count;
    vcheck::record_reading r{};
    version_triple v{};
    const bool seen = c.version_file ? vcheck::read_version_file_record(bytes(c.head), count, &v, &r)
                                     : read_module_record(bytes(c.head), count, &v, &r);
    EXPECT_EQ(seen, c.search == record_search::found);
    EXPECT_EQ(static_cast<int>(r.search), static_cast<int>(c.search));
    EXPECT_EQ(r.marker_at, c.marker_at);
    EXPECT_EQ(r.utf16_mark, c.utf16_mark);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordReading, testing::ValuesIn(reading_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a marker past the head stands is looked for only when asked, and
// only when the head holds no marker at all.
TEST(LaterMarker, OnlyAskedForAndOnlyWhereTheHeadHoldsNone) {
    const std::string later = std::string(5000, 'z') + module_record(1, 0, 0) + "t";
    const struct {
        const char* name;
        vcheck::record_kind kind;
        std::string bytes;
        bool asked;
        record_search search;
        int64_t later_marker;
    } cases[] = {
        {"asked", vcheck::record_kind::module, later, true, record_search::no_marker, 5000},
        {"not_asked", vcheck::record_kind::module, later, false, record_search::no_marker, -1},
        {"record_seen", vcheck::record_kind::module, module_record(4, 2, 7) + "t" + later, true,
         record_search::found, -1},
        {"version_record_seen", vcheck::record_kind::version_file,
         scratch::version_record(4, 3, 0) + "\n" + later, true, record_search::found, -1},
        {"marker_at_the_heads_end", vcheck::record_kind::module,
         std::string(2040, 'z') + later.substr(5000), true, record_search::marker_at_end, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const scratch::folder dir;
        const std::filesystem::path file = dir.path / "file";
        scratch::write_file(file, c.bytes);
        vcheck::file_record r;
        vcheck::read_file_record(file.c_str(), c.kind, c.asked, &r);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(static_cast<int>(r.reading.search), static_cast<int>(c.search));
        EXPECT_EQ(r.later_marker, c.later_marker);
    }
}

}  // namespace
