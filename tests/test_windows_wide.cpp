// v_check_w, vcheckw.dll's check on UTF-16 prefixes: folder names that no
// code page spells, limits counted in UTF-16 units, and odd prefixes; and
// v_install_check_w's answer to an installer that puts the module in place itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "scratch.h"
#include "vcheck.h"
#include "windows_paths.h"

using namespace windows_paths;
using scratch::module_bytes;
using scratch::version_record;

namespace {

// Cyrillic, Greek and Han in one name, and Gothic, outside the BMP.
const std::wstring MIXED =
    L"\u0421\u0435\u0440\u0432\u0435\u0440 \u03ba\u03bf\u03c1 \u670d\u52a1 "
    L"\U00010348";
const std::wstring PAIR = L"\U00010348";

struct wide_case {
    const char* name;
    bool module_there;
    bool version_there;
    int32_t installed_minor;  // of 4.x.7, beside a version file of 4.2.7
    int32_t expected;
};

void PrintTo(const wide_case& c, std::ostream* os) {
    *os << c.name;
}

const wide_case wide_cases[] = {
    {"newer_kept", true, true, 3, -1},
    {"older_installed", true, true, 1, 1},
    {"equal", true, true, 2, 0},
    {"no_module", false, true, 2, 1},
    {"no_version_file", true, false, 2, -1},
};

// The files of c, in the pair's folders.
void write_case(const wide_pair& pair, const wide_case& c) {
    if (c.module_there) write_wide(pair.module_file(), module_bytes({4, c.installed_minor, 7}));
    if (c.version_there) write_wide(pair.version_file(), version_record(4, 2, 7));
}

class WideFolders : public testing::TestWithParam<wide_case> {};

TEST_P(WideFolders, AnswerAsVCheckDoesWhereNoCodePageSpellsTheNames) {
    const wide_case& c = GetParam();
    const wide_pair unspelled(MIXED + L" server", MIXED + L" media");
    write_case(unspelled, c);
    EXPECT_EQ(dll_check_w(unspelled.root.c_str(), unspelled.version_dir.c_str()), c.expected);
    // The same files in folders that v_check can be given.
    const wide_pair ascii(L"server", L"media");
    write_case(ascii, c);
    EXPECT_EQ(ascii.check(), c.expected);
    EXPECT_EQ(dll_check_w(ascii.root.c_str(), ascii.version_dir.c_str()), c.expected);
    EXPECT_FALSE(scratch::held_open(unspelled.module_file()));
    EXPECT_FALSE(scratch::held_open(unspelled.version_file()));
}

INSTANTIATE_TEST_SUITE_P(Cases, WideFolders, testing::ValuesIn(wide_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class WidePrefixes : public testing::Test {
  protected:
    const wide_pair pair{MIXED, MIXED + L" media"};
    void SetUp() override { pair.write_versions({4, 2, 7}, {4, 2, 7}); }
};

TEST_F(WidePrefixes, APrefixWithoutSeparatorIsJoinedAsGiven) {
    const std::wstring pre = pair.top + MIXED + L" pre_";
    CreateDirectoryW((pre + L"system").c_str(), nullptr);
    write_wide(pre + L"system\\korlam.nlm", module_bytes({4, 2, 7}));
    EXPECT_EQ(dll_check_w(pre.c_str(), pair.version_dir.c_str()), 0);
    // The folder itself, named without its separator, is not looked into.
    const std::wstring root = pair.root.substr(0, pair.root.size() - 1);
    EXPECT_EQ(dll_check_w(root.c_str(), pair.version_dir.c_str()), 1);
}

TEST_F(WidePrefixes, NullVerbatimAndForwardSlashPrefixes) {
    EXPECT_EQ(dll_check_w(nullptr, pair.version_dir.c_str()), 1);
    EXPECT_EQ(dll_check_w(pair.root.c_str(), nullptr), -1);
    EXPECT_EQ(dll_check_w(nullptr, nullptr), 1);
    EXPECT_EQ(dll_check_w(verbatim(pair.root).c_str(), verbatim(pair.version_dir).c_str()), 0);
    std::wstring slashed = pair.version_dir;
    for (wchar_t& c : slashed) c = c == L'\\' ? L'/' : c;
    EXPECT_EQ(dll_check_w(pair.root.c_str(), slashed.c_str()), 0);
    // A verbatim path is not normalised: forward slashes name nothing.
    EXPECT_EQ(dll_check_w(pair.root.c_str(), verbatim(slashed).c_str()), -1);
}

// Folders whose prefixes are 494 and 501 units with a surrogate pair as their
// last two units, and one unit longer; every file is there, so only the
// length decides.
TEST(WideLimits, CountedInUtf16UnitsWithASurrogatePairAtTheLimit) {
    scratch::folder base;
    const std::wstring top = base.path.wstring() + L"\\";
    CreateDirectoryW((top + L"r").c_str(), nullptr);
    CreateDirectoryW((top + L"u").c_str(), nullptr);
    const wchar_t zhe = L'\u0436';
    const std::wstring roots = deep_folder(top + L"r\\", zhe, 492, count_in::utf16_units);
    const std::wstring updates = deep_folder(top + L"u\\", zhe, 499, count_in::utf16_units);
    for (const std::wstring& tail : {PAIR, L"x" + PAIR}) {
        CreateDirectoryW(verbatim(roots + tail + L"system").c_str(), nullptr);
        write_wide(roots + tail + L"system\\korlam.nlm", module_bytes({4, 2, 7}));
        write_wide(updates + tail + L"korlam.ver", version_record(4, 2, 7));
    }
    const std::wstring root = roots + PAIR;
    const std::wstring version_dir = updates + PAIR;
    const std::wstring longer_root = roots + L"x" + PAIR;
    const std::wstring longer_update = updates + L"x" + PAIR;
    ASSERT_EQ(root.size(), 494u);
    ASSERT_EQ(version_dir.size(), 501u);
    EXPECT_EQ(dll_check_w(root.c_str(), version_dir.c_str()), 0);
    EXPECT_EQ(dll_check_w(longer_root.c_str(), version_dir.c_str()), 1);
    EXPECT_EQ(dll_check_w(root.c_str(), longer_update.c_str()), -1);
    // The limit counts the prefix as given: verbatim, it is four units longer.
    EXPECT_EQ(dll_check_w(verbatim(root).c_str(), version_dir.c_str()), 1);
}

// vcheckw.dll's v_install_check_w, as Inno Setup reaches it.
typedef int32_t(__stdcall* v_install_check_w_fn)(const wchar_t*, const wchar_t*, const wchar_t*,
                                                 wchar_t*, int32_t);

struct install_case {
    const char* name;
    std::optional<std::string> installed;  // none: no module
    bool version_there;
    int32_t expected;
    const wchar_t* words;  // how the answer's words start
};

void PrintTo(const install_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string SHIPPED = scratch::big_module({4, 3, 0});

// Each answer beside the media of a 4.3.0 module file and its version file.
const install_case install_cases[] = {
    {"whole_equal", SHIPPED, true, 0, L"0  equal: installed 4.3.0 is the same as 4.3.0; whole: "},
    {"rebuilt", SHIPPED.substr(0, SHIPPED.size() - 1) + "!", true, 0,
     L"0  equal: installed 4.3.0 is the same as 4.3.0; rebuilt: "},
    {"torn", SHIPPED.substr(0, SHIPPED.size() / 2), true, 1,
     L"0  equal: installed 4.3.0 is the same as 4.3.0; torn: "},
    {"older", module_bytes({4, 2, 7}), true, 1, L"1  install: "},
    {"newer", module_bytes({4, 10, 0}), true, -1, L"-1  keep: "},
    {"no_module", std::nullopt, true, 1, L"1  install: "},
    {"no_version_file", module_bytes({4, 2, 7}), false, VCHECK_STOP, L"error: "},
};

class InstallCheckW : public testing::TestWithParam<install_case> {};

TEST_P(InstallCheckW, AnswersWhatTheInstallerIsToDo) {
    const install_case& c = GetParam();
    static const v_install_check_w_fn fn =
        dll_function<v_install_check_w_fn>(L"vcheckw.dll", "v_install_check_w");
    ASSERT_NE(fn, nullptr);
    const wide_pair pair(MIXED + L" server", MIXED + L" media");
    const std::wstring module_file = pair.version_dir + L"korlam.nlm";
    write_wide(module_file, SHIPPED);
    if (c.installed) write_wide(pair.module_file(), *c.installed);
    if (c.version_there) write_wide(pair.version_file(), version_record(4, 3, 0));
    wchar_t words[2048] = L"";
    EXPECT_EQ(fn(module_file.c_str(), pair.root.c_str(), pair.version_dir.c_str(), words, 2048),
              c.expected);
    EXPECT_EQ(std::wstring(words).rfind(c.words, 0), 0u) << narrow(words, CP_UTF8);
    // It writes nothing but words.
    EXPECT_EQ(scratch::contents(pair.module_file()), c.installed);
    EXPECT_FALSE(scratch::held_open(pair.module_file()));
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallCheckW, testing::ValuesIn(install_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
