// The text record of the version file.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "check/version_record.h"
#include "record_case.h"
#include "scratch.h"

using vcheck::read_version_file_record;
using vcheck::version_triple;

namespace {

using scratch::M;

// Numbers wrap to 32 bits: 4294967297 - 2^32 = 1, 4294967295 becomes -1 and 2147483648 becomes
// INT32_MIN. Some literals are split after an escape because \x takes every hex digit that
// follows: "\x0e" joined to "6" would be one escape. Texts with a NUL inside need their length
// given, or std::string would stop at it.
const record_case record_cases[] = {
    {"plain", M + "::4::2::7", true, {4, 2, 7}},
    {"labels_between", M + " major::4 minor::2 rev::7\n", true, {4, 2, 7}},
    {"one_per_line", M + "\r\nmajor::4\r\nminor::2\r\nrev::7\r\n", true, {4, 2, 7}},
    {"plus_and_space", M + "::+4:: 2::\t\n\v\f\r7", true, {4, 2, 7}},
    {"text_before_marker", "korlam ::9::9::9\n" + M + "::1::2::3", true, {1, 2, 3}},
    {"negative", M + "::-3::2::7", true, {-3, 2, 7}},
    {"digits_then_letters", M + "::12abc::1::1", true, {12, 1, 1}},
    {"leading_zero_not_octal", M + "::010::0x10::7", true, {10, 0, 7}},
    {"wraps_modulo_2_32", M + "::4294967297::4294967295::2147483648", true, {1, -1, INT32_MIN}},
    {"negated_wrap", M + "::-2147483648::-4294967295::-0", true, {INT32_MIN, 1, 0}},
    {"missing_revision", M + "::4::2", true, {4, 2, 0}},
    {"no_digit_after_separator", M + "::4::x::7", true, {4, 0, 7}},
    {"sign_without_digits", M + "::-::7::8", true, {0, 7, 8}},
    {"no_separators", M + "4.2.7", true, {0, 0, 0}},
    {"single_colons_are_not_separators", M + ":4 ::5:6::7::8", true, {5, 7, 8}},
    {"controls_are_not_space",
     M + "::\b5::\x0e"
         "6::\x1f"
         "7",
     true,
     {0, 0, 0}},
    {"white_space_is_ascii_only",
     M + "::\xa0"
         "5::1::1",
     true,
     {0, 1, 1}},
    {"first_of_two_markers", M + "::1::1::1 " + M + "::2::2::2", true, {1, 1, 1}},
    {"stops_at_nul", M + std::string("::4\0::2::7", 10), true, {4, 0, 0}},
    {"nul_inside_number",
     M + std::string("::45\0"
                     "6::2::7",
                     11),
     true,
     {45, 0, 0}},
    {"no_marker", "::4::2::7 VERSION#::1::1::1", false, {}},
    {"marker_in_last_8_bytes", "abc" + M, false, {}},
    {"empty", "", false, {}},
};

RECORD_TABLE_TEST(VersionFileRecord, ReadsThreeFieldsAfterSeparators, read_version_file_record,
                  record_cases);

TEST(VersionFileBounds, TextPastCountIsNotRead) {
    const std::string text = M + "::4::2::79";
    const auto* head = reinterpret_cast<const unsigned char*>(text.data());
    // Shared by all the reads below, so a field that should become 0 but is not written would keep
    // the number of the read before.
    version_triple v{};
    // Only the count shrinks; the cut bytes still lie behind it in the string. With one byte cut,
    // a reader that ran on would give 79 and not 7.
    const auto read = [&](size_t cut) {
        EXPECT_TRUE(read_version_file_record(head, static_cast<int32_t>(text.size() - cut), &v));
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
               std::to_string(v.revision);
    };
    EXPECT_EQ(read(0), "4.2.79");
    EXPECT_EQ(read(1), "4.2.7");  // inside the last number
    EXPECT_EQ(read(3), "4.2.0");  // inside the last separator
    // Five cut leaves "::4::", a minor field with its separator but no digit, while three cut
    // leaves a single colon, which separates nothing.
    EXPECT_EQ(read(5), "4.0.0");  // right after a separator
}

struct gaps_case {
    std::string text;
    // Bit masks, as is no_digits: 1 for the major field, 2 for the minor, 4 for the revision. A
    // field without a separator is not also counted in no_digits. In "::::7" the major has a
    // separator and no digit (1), the minor reads 7, and the revision has no separator (4).
    unsigned no_separator;
    unsigned no_digits;
};

// The row of written zeros, "::0::00::+0", expects no gaps: this is how a real 0 is told from a
// field that was not there.
TEST(VersionFileGaps, NameTheFieldsReadAsZero) {
    const gaps_case cases[] = {
        {M + "::4::2::7", 0, 0},     {M + "::4::2", 4, 0},      {M + " 4.2.7", 7, 0},
        {M + "::4::x::-", 0, 2 | 4}, {M + "::0::00::+0", 0, 0}, {M + "::::7", 4, 1},
        {M + "::4::2::", 0, 4},
    };
    for (const gaps_case& c : cases) {
        vcheck::record_reading reading{};
        // Neither mask can be 99, so a reader that leaves them untouched fails even on the rows
        // that expect 0.
        reading.gaps = {99, 99};
        version_triple v{};
        const auto* head = reinterpret_cast<const unsigned char*>(c.text.data());
        ASSERT_TRUE(
            read_version_file_record(head, static_cast<int32_t>(c.text.size()), &v, &reading));
        EXPECT_EQ(reading.gaps.no_separator, c.no_separator) << c.text;
        EXPECT_EQ(reading.gaps.no_digits, c.no_digits) << c.text;
    }
}

}  // namespace
