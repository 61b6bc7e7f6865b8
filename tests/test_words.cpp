// The check's answer in words, as the program, the MSI action and the NSIS
// plug-in write it: reasons cut to their buffer, and UTF-16 paths as UTF-8.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "check_words.h"
#include "scratch.h"

namespace {

// Bytes past the buffer that no call may touch.
constexpr size_t GUARD = 64;

template <typename Char>
struct cut_case {
    const char* name;
    std::basic_string<Char> root;  // the module root the reason names
    size_t size;                   // of the buffer the reason is cut to
};

// The reason for a root too long to compose a path, cut to size: a prefix of
// the whole sentence, ended within the buffer, and nothing written past it.
template <typename Char>
void expect_cut(const cut_case<Char>& c) {
    SCOPED_TRACE(c.name);
    vcheck::basic_check_report<Char> report;
    const Char version_dir[] = {'v', '/', 0};
    vcheck::run_check(c.root.c_str(), version_dir, &report);
    ASSERT_EQ(report.module_path[0], 0);
    static char whole[4 * words::REASON_CAPACITY];
    words::reason(report, whole, sizeof whole);
    ASSERT_GT(strlen(whole), c.size) << "the case is longer than its buffer";
    static char out[4 * words::REASON_CAPACITY + GUARD];
    memset(out, 'G', sizeof out);
    words::reason(report, out, c.size);
    const size_t n = strnlen(out, c.size);
    ASSERT_LT(n, c.size) << "not ended within the buffer";
    EXPECT_EQ(std::string(whole, n), std::string(out, n));
    EXPECT_EQ(std::string(out + c.size, GUARD), std::string(GUARD, 'G'));
    // Never a lead byte without its continuation bytes.
    EXPECT_NE(static_cast<unsigned char>(whole[n]) & 0xc0, 0x80);
}

std::string repeat(const char* text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST(Reason, CutToItsBufferAndNoFurther) {
    const cut_case<char> cases[] = {
        {"root_longer_than_the_reason_buffer", std::string(3000, 'x'), words::REASON_CAPACITY},
        {"cut_inside_the_path", std::string(600, 'x'), 100},
        {"cut_inside_the_words", std::string(600, 'x'), 10},
        // "module root too long: " is 22 bytes: then 1 byte of a 2-byte and
        // 2 of a 3-byte letter.
        {"cut_inside_a_two_byte_letter", repeat("\xc3\xa9", 300), 24},
        {"cut_inside_a_three_byte_letter", repeat("\xe6\x9c\x8d", 200), 25},
    };
    for (const auto& c : cases) expect_cut(c);
}

TEST(Reason, NamesAPrefixThatWasNotGiven) {
    scratch::install_pair pair;
    pair.write_versions({1, 0, 0}, {1, 0, 0});
    const std::string root = pair.root_prefix();
    const std::string version_dir = pair.version_dir_prefix();
    const struct {
        const char* root;
        const char* version_dir;
        const char* expected;
    } cases[] = {
        {nullptr, version_dir.c_str(), "no module root given"},
        {root.c_str(), nullptr, "no version folder given"},
        {root.c_str(), version_dir.c_str(), "installed 1.0.0 is the same as 1.0.0"},
    };
    for (const auto& c : cases) {
        vcheck::check_report report;
        vcheck::run_check(c.root, c.version_dir, &report);
        char out[64];
        words::reason(report, out, sizeof out);
        EXPECT_STREQ(out, c.expected);
    }
}

#ifdef _WIN32
std::wstring repeated(const std::wstring& text, size_t times) {
    std::wstring out;
    while (times-- > 0) out += text;
    return out;
}

TEST(Reason, CutToItsBufferAndNoFurtherInUtf16) {
    // 800 three-byte letters make 2400 bytes of path, past the 2144 of a reason.
    const cut_case<wchar_t> cases[] = {
        {"root_longer_than_the_reason_buffer", std::wstring(800, L'\u670d'),
         words::REASON_CAPACITY},
        {"cut_inside_a_letter", std::wstring(600, L'\u670d'), 24 + 1},
        {"cut_before_a_pair", repeated(L"\U00010348", 300), 100},
    };
    for (const auto& c : cases) expect_cut(c);
}

// UTF-16 text as UTF-8: each boundary of the encoding, and surrogates beside them.
struct utf8_case {
    const char* name;
    const wchar_t* text;
    size_t size;  // of the output buffer
    const char* expected;
};

const utf8_case utf8_cases[] = {
    {"ascii", L"C:\\a b", 16, "C:\\a b"},
    {"two_three_and_four_bytes", L"\u00e9\u670d\U00010348", 16,
     "\xc3\xa9\xe6\x9c\x8d\xf0\x90\x8d\x88"},
    {"last_of_one_byte_u007f", L"\x7f", 16, "\x7f"},
    {"first_of_two_bytes_u0080", L"\x80", 16, "\xc2\x80"},
    {"last_of_two_bytes_u07ff", L"\x7ff", 16, "\xdf\xbf"},
    {"first_of_three_bytes_u0800", L"\x800", 16, "\xe0\xa0\x80"},
    {"below_the_surrogates_ud7ff", L"\xd7ff", 16, "\xed\x9f\xbf"},
    {"ud7ff_then_a_low_surrogate_is_no_pair", L"\xd7ff\xdc00", 16, "\xed\x9f\xbf\xef\xbf\xbd"},
    {"lone_high_surrogate", L"a\xd800z", 16, "a\xef\xbf\xbdz"},
    {"lone_last_high_surrogate_udbff", L"\xdbff", 16, "\xef\xbf\xbd"},
    {"lone_low_surrogate", L"\xdc00z", 16, "\xef\xbf\xbdz"},
    {"lone_last_low_surrogate_udfff", L"\xdfff", 16, "\xef\xbf\xbd"},
    {"high_surrogate_at_the_end", L"a\xd800", 16, "a\xef\xbf\xbd"},
    {"two_high_surrogates_then_a_low", L"\xd800\xd800\xdc00", 16, "\xef\xbf\xbd\xf0\x90\x80\x80"},
    {"above_the_surrogates_ue000", L"\xe000", 16, "\xee\x80\x80"},
    {"high_surrogate_then_ue000_is_no_pair", L"\xdbff\xe000", 16, "\xef\xbf\xbd\xee\x80\x80"},
    {"last_of_three_bytes_uffff", L"\xffff", 16, "\xef\xbf\xbf"},
    {"first_pair_u10000", L"\xd800\xdc00", 16, "\xf0\x90\x80\x80"},
    {"first_high_with_last_low_u103ff", L"\xd800\xdfff", 16, "\xf0\x90\x8f\xbf"},
    {"last_high_with_first_low_u10fc00", L"\xdbff\xdc00", 16, "\xf4\x8f\xb0\x80"},
    {"last_pair_u10ffff", L"\xdbff\xdfff", 16, "\xf4\x8f\xbf\xbf"},
    {"exact_fit", L"ab\U00010348", 7, "ab\xf0\x90\x8d\x88"},
    {"cut_before_a_character_that_does_not_fit", L"ab\U00010348", 6, "ab"},
    {"room_for_the_nul_alone", L"abc", 1, ""},
};

TEST(Utf8FromUtf16, EachBoundaryOfTheEncoding) {
    for (const utf8_case& c : utf8_cases) {
        SCOPED_TRACE(c.name);
        char out[16 + GUARD];
        memset(out, 'G', sizeof out);
        words::utf8_from_utf16(c.text, out, c.size);
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(std::string(out + c.size, GUARD), std::string(GUARD, 'G'));
    }
}
#endif

}  // namespace
