// The check's answer and a replace's in words, as the program, the MSI
// action and the NSIS plug-in write them: cut to their buffer, and UTF-16
// paths as UTF-8.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <optional>
#include <string>

#include "file/error_text.h"
#include "check_words.h"
#include "replace_words.h"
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

namespace fs = std::filesystem;
using vcheck::path_char;
using path_string = scratch::native_string;

using scratch::native;

// A path as the words give it: UTF-8.
std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A replace on a machine below the scratch folder, its folders under the names given.
struct worded_machine {
    scratch::folder base;
    fs::path root, media, source;
    // As given to the replace; the report borrows the module file's.
    path_string file = native(source), prefix = native(root / ""), version_dir = native(media / "");
    worded_machine(const char* root_name, const char* media_name,
                   const std::optional<std::string>& installed, const std::string& shipped,
                   const std::string& version)
        : root(base.path / fs::u8path(root_name)),
          media(base.path / fs::u8path(media_name)),
          source(media / "korlam.nlm") {
        if (installed) scratch::write_file(root / "system" / "korlam.nlm", *installed);
        fs::create_directories(root / "system");
        scratch::write_file(source, shipped);
        scratch::write_file(media / "korlam.ver", version);
    }
    vcheck::replace_report replace(const path_char* given_root = nullptr) const {
        vcheck::replace_report report;
        vcheck::replace_module(file.c_str(), given_root ? given_root : prefix.c_str(),
                               version_dir.c_str(), &report);
        return report;
    }
};

std::string answer_of(const vcheck::replace_report& report) {
    static char line[words::REPLACE_ANSWER_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    return line;
}

// Each piece of a mismatched pair's words: the module file as named, its
// version, the version file and the version it names, field by field.
TEST(ReplaceAnswer, AMismatchedPairNamesBothFilesAndBothVersions) {
    const worded_machine m("server", "update", scratch::module_bytes({4, 2, 7}),
                           "MZ " + scratch::module_bytes({1, 22, 333}),
                           scratch::version_record(4, 55, 666));
    vcheck::replace_report report = m.replace();
    ASSERT_EQ(report.step, vcheck::replace_step::source_mismatch);
    const std::string head = "error: mismatched media: the module is 1.22.333 but korlam.ver "
                             "names 4.55.666 (the module file ";
    const std::string tail = ", the version file " + utf8(m.media / "korlam.ver") +
                             "); a mismatched pair is never installed; the installed module "
                             "is as it was";
    EXPECT_EQ(answer_of(report), head + utf8(m.source) + tail);
    report.module_file_named = "korlam.nlm that this installer carries";
    EXPECT_EQ(answer_of(report), head + "korlam.nlm that this installer carries" + tail);
}

TEST(ReplaceAnswer, ARefusedRootInTheChecksOwnWords) {
    const worded_machine m("server", "update", std::nullopt,
                           "MZ " + scratch::module_bytes({4, 3, 0}),
                           scratch::version_record(4, 3, 0));
    const path_string too_long(vcheck::PATH_CAPACITY, static_cast<path_char>('r'));
    const path_string empty;
    const struct {
        const char* name;
        const path_char* root;
        std::string why;
    } cases[] = {
        {"not_given", nullptr, "no module root given"},
        {"too_long", too_long.c_str(),
         "module root too long: " + std::string(vcheck::PATH_CAPACITY, 'r')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const path_string file = native(m.source), version_dir = native(m.media / "");
        vcheck::replace_report report;
        vcheck::replace_module(file.c_str(), c.root, version_dir.c_str(), &report);
        EXPECT_EQ(report.step, vcheck::replace_step::root_refused);
        EXPECT_EQ(answer_of(report), "error: cannot name the module: " + c.why +
                                         "; the installed module is as it was");
    }
}

// Failures the system gave a reason for: the path they were about and the
// system's words for it, in the line.
TEST(ReplaceAnswer, AFailureNamesItsFileAndTheSystemsWords) {
    const std::string shipped = "MZ " + scratch::module_bytes({4, 3, 0});
    const struct {
        const char* name;
        void (*arrange)(const worded_machine& m);
        vcheck::replace_step step;
        fs::path (*file)(const worded_machine& m);
    } cases[] = {
        {"module_file_missing", [](const worded_machine& m) { fs::remove(m.source); },
         vcheck::replace_step::source_unopenable,
         [](const worded_machine& m) { return m.source; }},
        {"no_system_folder", [](const worded_machine& m) { fs::remove_all(m.root / "system"); },
         vcheck::replace_step::folder_unopened,
         [](const worded_machine& m) { return m.root / "system" / "korlam.nlm"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const worded_machine m("serveur \xc3\xa9\xe6\x9c\x8d", "update", std::nullopt, shipped,
                               scratch::version_record(4, 3, 0));
        c.arrange(m);
        const vcheck::replace_report report = m.replace();
        EXPECT_EQ(report.step, c.step);
        ASSERT_NE(report.error, 0u);
        char system[512];
        vcheck::system_error_text(report.error, system, sizeof system);
        const std::string line = answer_of(report);
        EXPECT_NE(line.find(utf8(c.file(m)) + ": " + system), std::string::npos) << line;
    }
}

// The line cut to size: a prefix of the whole line, ended within the
// buffer, never inside a character, and nothing written past it.
void expect_cut(const vcheck::replace_report& report, size_t size) {
    static char out[words::REPLACE_ANSWER_CAPACITY + GUARD];
    const std::string whole = answer_of(report);
    memset(out, 'G', sizeof out);
    words::replace_answer(report, out, size);
    const size_t n = strnlen(out, size);
    ASSERT_LT(n, size) << "not ended within " << size;
    ASSERT_EQ(std::string(out, n), whole.substr(0, n)) << size;
    ASSERT_EQ(std::string(out + size, GUARD), std::string(GUARD, 'G')) << size;
    ASSERT_NE(static_cast<unsigned char>(whole[n]) & 0xc0, 0x80) << size;
    if (size > whole.size()) {
        ASSERT_EQ(n, whole.size()) << size;
    }
}

// The reports of a replace done, a mismatched pair (two paths) and a root
// refused, with folders named in letters given.
void expect_cut_at_every_size(const std::string& letters) {
    const std::string shipped = "MZ " + scratch::module_bytes({4, 3, 0});
    const std::string named = "server " + letters;
    const worded_machine older(named.c_str(), ("media " + letters).c_str(),
                               scratch::module_bytes({4, 2, 7}), shipped,
                               scratch::version_record(4, 3, 0));
    const worded_machine mismatched(named.c_str(), named.c_str(), scratch::module_bytes({4, 2, 7}),
                                    shipped, scratch::version_record(4, 3, 1));
    path_string too_long;
    while (too_long.size() < vcheck::PATH_CAPACITY) too_long += native(fs::u8path(letters));
    const vcheck::replace_report reports[] = {older.replace(), mismatched.replace(),
                                              mismatched.replace(too_long.c_str())};
    ASSERT_EQ(reports[0].step, vcheck::replace_step::replaced);
    ASSERT_EQ(reports[1].step, vcheck::replace_step::source_mismatch);
    ASSERT_EQ(reports[2].step, vcheck::replace_step::root_refused);
    for (const auto& report : reports) {
        SCOPED_TRACE(answer_of(report));
        for (size_t size = answer_of(report).size() + 1; size > 0; --size)
            expect_cut(report, size);
    }
}

// Every buffer size down to 1: where one byte of room is left, and where a
// path fills the buffer to its end.
TEST(ReplaceAnswer, CutAtEverySizeOfItsBuffer) {
    expect_cut_at_every_size("abc");
}

// The same, where a path is cut before a letter of two, three or four bytes.
TEST(ReplaceAnswer, CutAtEverySizeOfItsBufferBeforeALetterOfManyBytes) {
    expect_cut_at_every_size("\xc3\xa9\xe6\x9c\x8d\xf0\x90\x8d\x88");
}

}  // namespace
