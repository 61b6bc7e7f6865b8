// v_check_w, vcheckw.dll's check on UTF-16 prefixes: folder names that no
// code page spells, limits counted in UTF-16 units, and odd prefixes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "scratch.h"
#include "windows_paths.h"

using namespace windows_paths;
using scratch::module_record;

namespace {

// Cyrillic, Greek and Han in one name, and Gothic, outside the BMP.
const std::wstring MIXED =
    L"\u0421\u0435\u0440\u0432\u0435\u0440 \u03ba\u03bf\u03c1 \u670d\u52a1 "
    L"\U00010348";
const std::wstring PAIR = L"\U00010348";

struct wide_case {
    const char* name;
    bool module_there;
    uint32_t installed_minor;  // of 4.x.7
    const char* version;       // the version file, or null for none
    int32_t expected;
};

void PrintTo(const wide_case& c, std::ostream* os) {
    *os << c.name;
}

const wide_case wide_cases[] = {
    {"newer_kept", true, 3, "VeRsIoN#::4::2::7", -1},
    {"older_installed", true, 1, "VeRsIoN#::4::2::7", 1},
    {"equal", true, 2, "VeRsIoN#::4::2::7", 0},
    {"no_module", false, 2, "VeRsIoN#::4::2::7", 1},
    {"no_version_file", true, 2, nullptr, -1},
};

// A module root and a version folder under top, as named, with the files of c.
struct wide_pair {
    std::wstring root;
    std::wstring update;
    wide_pair(const std::wstring& top, const std::wstring& root_name,
              const std::wstring& update_name, const wide_case& c)
        : root(top + root_name + L"\\"), update(top + update_name + L"\\") {
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW(update.c_str(), nullptr);
        CreateDirectoryW((root + L"system").c_str(), nullptr);
        if (c.module_there)
            write_wide(root + L"system\\korlam.nlm", module_record(4, c.installed_minor, 7) + "t");
        if (c.version) write_wide(update + L"korlam.ver", c.version);
    }
};

class WideFolders : public testing::TestWithParam<wide_case> {
  protected:
    scratch::folder base;
    std::wstring top = base.path.wstring() + L"\\";
};

TEST_P(WideFolders, AnswerAsVCheckDoesWhereNoCodePageSpellsTheNames) {
    const wide_case& c = GetParam();
    const wide_pair unspelled(top, MIXED + L" server", MIXED + L" media", c);
    EXPECT_EQ(dll_check_w(unspelled.root.c_str(), unspelled.update.c_str()), c.expected);
    // The same files in folders that v_check can be given.
    const wide_pair ascii(top, L"server", L"media", c);
    EXPECT_EQ(dll_check(narrow(ascii.root).c_str(), narrow(ascii.update).c_str()), c.expected);
    EXPECT_EQ(dll_check_w(ascii.root.c_str(), ascii.update.c_str()), c.expected);
    EXPECT_FALSE(scratch::held_open(unspelled.root + L"system\\korlam.nlm"));
    EXPECT_FALSE(scratch::held_open(unspelled.update + L"korlam.ver"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WideFolders, testing::ValuesIn(wide_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class WidePrefixes : public WideFolders {
  protected:
    const wide_pair pair{top, MIXED, MIXED + L" media", wide_cases[2]};
};

TEST_F(WidePrefixes, APrefixWithoutSeparatorIsJoinedAsGiven) {
    const std::wstring pre = top + MIXED + L" pre_";
    CreateDirectoryW((pre + L"system").c_str(), nullptr);
    write_wide(pre + L"system\\korlam.nlm", module_record(4, 2, 7) + "t");
    EXPECT_EQ(dll_check_w(pre.c_str(), pair.update.c_str()), 0);
    // The folder itself, named without its separator, is not looked into.
    const std::wstring root = pair.root.substr(0, pair.root.size() - 1);
    EXPECT_EQ(dll_check_w(root.c_str(), pair.update.c_str()), 1);
}

TEST_F(WidePrefixes, NullVerbatimAndForwardSlashPrefixes) {
    EXPECT_EQ(dll_check_w(nullptr, pair.update.c_str()), 1);
    EXPECT_EQ(dll_check_w(pair.root.c_str(), nullptr), -1);
    EXPECT_EQ(dll_check_w(nullptr, nullptr), 1);
    EXPECT_EQ(dll_check_w(verbatim(pair.root).c_str(), verbatim(pair.update).c_str()), 0);
    std::wstring slashed = pair.update;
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
        write_wide(roots + tail + L"system\\korlam.nlm", module_record(4, 2, 7) + "t");
        write_wide(updates + tail + L"korlam.ver", "VeRsIoN#::4::2::7");
    }
    const std::wstring root = roots + PAIR;
    const std::wstring update = updates + PAIR;
    const std::wstring longer_root = roots + L"x" + PAIR;
    const std::wstring longer_update = updates + L"x" + PAIR;
    ASSERT_EQ(root.size(), 494u);
    ASSERT_EQ(update.size(), 501u);
    EXPECT_EQ(dll_check_w(root.c_str(), update.c_str()), 0);
    EXPECT_EQ(dll_check_w(longer_root.c_str(), update.c_str()), 1);
    EXPECT_EQ(dll_check_w(root.c_str(), longer_update.c_str()), -1);
    // The limit counts the prefix as given: verbatim, it is four units longer.
    EXPECT_EQ(dll_check_w(verbatim(root).c_str(), update.c_str()), 1);
}

}  // namespace
