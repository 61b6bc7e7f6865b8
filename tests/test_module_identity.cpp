// What a version file says of its module beyond the version: size and SHA-256.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "check/module_identity.h"
#include "replace/version_file_line.h"
#include "scratch.h"

namespace {

using scratch::M;

// Version file texts are parsed for the size and digest that may follow the three version numbers,
// and lines made by the formatter are parsed back. The table covers what the reader accepts,
// ignores or reports as a fault. The later tests tie format_version_file_record to both readers,
// then shrink its buffer byte by byte to pin down its return value and its bounds. HEX is 64
// digits, the exact length of a SHA-256 in hexadecimal, and the strings built from it in the table
// rely on that.
const std::string HEX = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string RECORD = M + " major::4 minor::3 revision::0";

using vcheck::identity_fault;

struct identity_case {
    const char* name;
    std::string text;
    bool sized;
    // Compared only where sized is true; for the other cases the 0 is a filler and nothing is
    // claimed about the field.
    int64_t size;
    bool hashed;
    identity_fault fault;
    const char* field;  // the faulty field, where there is a fault
};

// Makes GoogleTest print the case name for a failing parameter in place of the bytes of the
// struct.
void PrintTo(const identity_case& c, std::ostream* os) {
    *os << c.name;
}

constexpr identity_fault NONE = identity_fault::none, MALFORMED = identity_fault::malformed,
                         REPEATED = identity_fault::repeated;

// A field counts only as a word of its own, after the third number and on the line where that
// number stands; elsewhere it is ignored without a fault. A field that does count but is malformed
// or repeated voids both: size_empty carries a good digest and still expects hashed false, and
// size_twice does not keep the first value. The size limit is INT64_MAX, so 9223372036854775807 is
// read and one more is malformed. Text after a NUL is not looked at.
const identity_case identity_cases[] = {
    {"both", RECORD + " size::1048576 sha256::" + HEX + "\n", true, 1048576, true, NONE, nullptr},
    {"neither", RECORD + "\n", false, 0, false, NONE, nullptr},
    {"separators_right_after_the_marker", M + "::4::3::0 size::5", true, 5, false, NONE, nullptr},
    {"among_other_words", RECORD + " built sha256::" + HEX + "\tby size::5 ci\r\n", true, 5, true,
     NONE, nullptr},
    {"upper_case_hex", RECORD + " sha256::" + std::string(64, 'F'), false, 0, true, NONE, nullptr},
    {"digest_one_short", RECORD + " sha256::" + HEX.substr(1), false, 0, false, MALFORMED,
     "sha256::"},
    {"digest_one_long", RECORD + " sha256::" + HEX + "a", false, 0, false, MALFORMED, "sha256::"},
    {"digest_not_hex", RECORD + " sha256::" + HEX.substr(1) + "g", false, 0, false, MALFORMED,
     "sha256::"},
    {"digest_then_a_letter", RECORD + " sha256::" + HEX + "g size::5", false, 0, false, MALFORMED,
     "sha256::"},
    {"size_without_digits", RECORD + " size::x", false, 0, false, MALFORMED, "size::"},
    {"size_empty", RECORD + " size:: sha256::" + HEX, false, 0, false, MALFORMED, "size::"},
    {"size_then_letters", RECORD + " size::1076xyz", false, 0, false, MALFORMED, "size::"},
    {"size_past_63_bits", RECORD + " size::9223372036854775808", false, 0, false, MALFORMED,
     "size::"},
    {"size_at_63_bits", RECORD + " size::9223372036854775807", true, INT64_MAX, false, NONE,
     nullptr},
    {"size_twice", RECORD + " size::5 size::1076", false, 0, false, REPEATED, "size::"},
    {"digest_twice", RECORD + " sha256::" + HEX + " sha256::" + HEX, false, 0, false, REPEATED,
     "sha256::"},
    {"on_a_later_line", RECORD + "\nsize::5 sha256::" + HEX, false, 0, false, NONE, nullptr},
    {"inside_other_words", RECORD + " filesize::5 oldsha256::" + HEX, false, 0, false, NONE,
     nullptr},
    {"one_colon", RECORD + " size:5 sha256:" + HEX, false, 0, false, NONE, nullptr},
    {"run_into_the_number", RECORD + "size::5", false, 0, false, NONE, nullptr},
    {"before_the_numbers", M + " size::1076 sha256::" + HEX + " major::4", false, 0, false, NONE,
     nullptr},
    {"numbers_on_lines_of_their_own", M + "\nmajor::4\nminor::3\nrevision::0 size::5", true, 5,
     false, NONE, nullptr},
    {"after_a_nul", RECORD + std::string(1, '\0') + " size::5 sha256::" + HEX, false, 0, false,
     NONE, nullptr},
    {"before_the_marker", "size::5 sha256::" + HEX + "\n" + RECORD, false, 0, false, NONE, nullptr},
    {"no_marker", "size::5 sha256::" + HEX, false, 0, false, NONE, nullptr},
};

class Identity : public testing::TestWithParam<identity_case> {};

TEST_P(Identity, IsReadOnlyWhereWhole) {
    const identity_case& c = GetParam();
    vcheck::module_identity id;
    // The length is passed explicitly, so in after_a_nul the reader is handed the bytes beyond the
    // NUL and must stop there by itself.
    vcheck::read_module_identity(reinterpret_cast<const unsigned char*>(c.text.data()),
                                 static_cast<int32_t>(c.text.size()), &id);
    EXPECT_EQ(id.sized, c.sized);
    if (c.sized) {
        EXPECT_EQ(id.size, c.size);
    }
    EXPECT_EQ(id.hashed, c.hashed);
    EXPECT_EQ(id.fault, c.fault);
    // Compares the text, not the pointers, and takes two null pointers as equal, which is what the
    // cases without a fault rely on.
    EXPECT_STREQ(id.faulty_field, c.field);
}

INSTANTIATE_TEST_SUITE_P(Cases, Identity, testing::ValuesIn(identity_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The line written reads back as written, and the check's reader takes its
// three numbers as from a line without the size and digest.
TEST(Identity, WrittenLineReadsBackAndKeepsTheVersion) {
    // The fields are filled by position: sized, size, hashed, digest, fault, faulty field. A
    // change of their order in module_identity has to be followed here.
    vcheck::module_identity written{true, 307200, true, {}, identity_fault::none, nullptr};
    // Since 37 is odd, the 32 values are all different, so a swapped or dropped byte shows. They
    // include values below 16, such as 1 and 4 (7 * 37 + 1 = 260, cut to 4), which need a leading
    // zero in hexadecimal, and values above 127, such as 149.
    for (size_t i = 0; i < vcheck::SHA256_SIZE; ++i)
        written.sha256[i] = static_cast<unsigned char>(i * 37 + 1);
    // The second round writes a line without either field, which must read back as neither sized
    // nor hashed while the version stays readable.
    for (const bool with_identity : {true, false}) {
        SCOPED_TRACE(with_identity);
        const vcheck::module_identity given = with_identity ? written : vcheck::module_identity{};
        char line[256];
        // The numbers reach for the edges of the format: a negative major and the largest 32-bit
        // revision.
        const int n = vcheck::format_version_file_record({-4, 3, 2147483647}, given, line, sizeof line);
        ASSERT_GT(n, 0);
        const auto* bytes = reinterpret_cast<const unsigned char*>(line);
        vcheck::module_identity read;
        // n is the length without the terminator, so the reader sees the line as it would stand in
        // a file.
        vcheck::read_module_identity(bytes, n, &read);
        EXPECT_EQ(read.sized, with_identity);
        EXPECT_EQ(read.hashed, with_identity);
        if (with_identity) {
            EXPECT_EQ(read.size, 307200);
            EXPECT_EQ(memcmp(read.sha256, written.sha256, sizeof written.sha256), 0);
        }
        vcheck::version_triple v{};
        // Reads the very same bytes with the version reader, so the added fields are shown not to
        // disturb the three numbers.
        ASSERT_TRUE(vcheck::read_version_file_record(bytes, n, &v));
        EXPECT_EQ((std::vector<int32_t>{v.major, v.minor, v.revision}),
                  (std::vector<int32_t>{-4, 3, 2147483647}));
    }
}

// A buffer too small for the line gives a count of its size or more, and a
// terminated prefix of the line, at every size: how --make-version-file
// knows never to write a cut line.
TEST(Identity, WrittenLineCutToItsBufferSaysSo) {
    const vcheck::module_identity given{true, 307200, true, {}, identity_fault::none, nullptr};
    const vcheck::version_triple v{4, 3, 0};
    char whole[256];
    const int n = vcheck::format_version_file_record(v, given, whole, sizeof whole);
    ASSERT_GT(n, 0);
    // Makes sure the reference line is itself uncut; each shorter result below is measured against
    // it.
    ASSERT_LT(static_cast<size_t>(n), sizeof whole);
    // Runs from room for the terminator alone up to n + 1, the first size that holds the line and
    // its terminator.
    for (size_t size = 1; size <= static_cast<size_t>(n) + 1; ++size) {
        // One byte larger than the largest size tried, so at least one filler byte lies beyond the
        // stated end in each round.
        char line[sizeof whole + 1];
        // The filler is not zero, so a terminator found later was written by the formatter and a
        // stray write past the end changes a known byte.
        memset(line, 'G', sizeof line);
        const int given_back = vcheck::format_version_file_record(v, given, line, size);
        if (size > static_cast<size_t>(n)) {
            ASSERT_EQ(given_back, n);
        } else {
            // A buffer of exactly n bytes already cuts the line, because the terminator takes one
            // of them. The caller's test for a cut line is therefore a count equal to or above the
            // size, not only above it.
            ASSERT_GE(given_back, static_cast<int>(size)) << size;
        }
        // Size 1 must give an empty string, size 10 the first 9 characters, and size n + 1 the
        // whole line.
        ASSERT_EQ(std::string(line), std::string(whole, size - 1)) << size;
        ASSERT_EQ(std::string(line + size, sizeof line - size),
                  std::string(sizeof line - size, 'G'))
            << "written past " << size;
    }
}

}  // namespace
