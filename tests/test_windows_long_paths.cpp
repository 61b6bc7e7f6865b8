// Prefixes past MAX_PATH, up to the longest that fits the 512-byte path.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "scratch.h"
#include "vcheck.h"
#include "windows_paths.h"

using namespace windows_paths;

namespace {

// Builds folders whose prefixes have an exact length in ANSI bytes, writes a module and a version
// file there, and compares the answer of vcheck.dll's v_check. An unopenable module gives 1 and an
// unopenable version file -1, so with equal versions, which give 0, the answer tells which path
// failed. The table covers plain lengths; the tests after it cover the limit itself, relative and
// verbatim prefixes, and the OEM code page.
struct long_case {
    const char* name;
    size_t root_length;  // bytes of the module root in the ANSI code page
    size_t version_dir_length;
    wchar_t first;  // first letter of each folder name
    vcheck::version_triple installed;
    vcheck::version_triple wanted;
    int32_t expected;
};

void PrintTo(const long_case& c, std::ostream* os) {
    *os << c.name;
}

// The check appends "system\korlam.nlm" (17 bytes) or "korlam.ver" (10), so 494 + 17 and 501 + 10
// both make 511, which with the final NUL fills 512 bytes. Likewise 260 - 17 gives a path of 260
// characters, one too many for MAX_PATH once the NUL is added, and 259 - 17 gives the longest that
// fits.
const long_case long_cases[] = {
    {"longest_prefixes_equal", 494, 501, L'd', {4, 2, 7}, {4, 2, 7}, 0},
    {"long_root_newer_module_kept", 300, 60, L'd', {4, 3, 7}, {4, 2, 7}, -1},
    {"long_version_folder_newer_installs", 60, 300, L'd', {4, 2, 7}, {4, 3, 0}, 1},
    {"long_paths_with_letter_outside_ascii", 400, 450, E_ACUTE, {4, 2, 7}, {4, 2, 7}, 0},
    {"short_paths_as_before", 60, 60, E_ACUTE, {4, 2, 7}, {4, 2, 7}, 0},
    {"paths_just_past_max_path", 260 - 17, 260 - 10, L'd', {4, 2, 7}, {4, 2, 6}, -1},
    {"paths_just_below_max_path", 259 - 17, 259 - 10, L'd', {4, 2, 7}, {4, 2, 8}, 1},
};

class WindowsLongPaths : public testing::TestWithParam<long_case> {};

TEST_P(WindowsLongPaths, ReadTheFilesThatAreThere) {
    const long_case& c = GetParam();
    // deep_folder sizes each name as one byte per letter, so a letter with two bytes, as in UTF-8,
    // or with no spelling would miss the exact length.
    if (c.first != L'd' && narrow(std::wstring(1, c.first)).size() != 1)
        GTEST_SKIP() << "the ANSI code page has no one-byte spelling of the letter";
    wide_pair pair(c.root_length, c.version_dir_length, c.first);
    ASSERT_EQ(narrow(pair.root).size(), c.root_length);
    ASSERT_EQ(narrow(pair.version_dir).size(), c.version_dir_length);
    pair.write_versions(c.installed, c.wanted);
    EXPECT_EQ(pair.check(), c.expected);
    EXPECT_FALSE(scratch::held_open(pair.module_file()));
    EXPECT_FALSE(scratch::held_open(pair.version_file()));
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsLongPaths, testing::ValuesIn(long_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsLongPrefixes, OneByteMoreIsUnopenable) {
    wide_pair pair(494, 501);
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    const std::string root = narrow(pair.root);
    const std::string version_dir = narrow(pair.version_dir);
    // A doubled separator names the same folder, one byte longer.
    EXPECT_EQ(dll_check((root + "\\").c_str(), version_dir.c_str()), 1);
    // 501 + 1 + 10 is 512 bytes, which leaves no room for the NUL. The root is still at its own
    // limit and fits, so the -1 comes from the version file.
    EXPECT_EQ(dll_check(root.c_str(), (version_dir + "\\").c_str()), -1);
    EXPECT_EQ(dll_check(root.c_str(), version_dir.c_str()), 0);
}

// Runs the check from another current folder, restored afterwards.
struct current_folder {
    wchar_t saved[1024];
    explicit current_folder(const std::wstring& dir) {
        GetCurrentDirectoryW(1024, saved);
        SetCurrentDirectoryW(dir.c_str());
    }
    ~current_folder() { SetCurrentDirectoryW(saved); }
};

TEST(WindowsLongPrefixes, RelativeDotsAndEitherSlash) {
    wide_pair pair(400, 400);
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    const std::wstring top = pair.base.path.wstring() + L"\\";
    // Declared after pair and so destroyed before it: the process leaves the scratch folder first,
    // since Windows does not remove a process's current folder.
    current_folder here(top);
    // The same folders, relative to the current one, through "." and "..",
    // with forward slashes in place of the backslashes.
    std::string root = ".\\server\\..\\" + narrow(pair.root.substr(top.size()));
    std::string version_dir = "update/../" + narrow(pair.version_dir.substr(top.size()));
    for (char& c : version_dir) c = c == '\\' ? '/' : c;
    ASSERT_GE(root.size() + 17, static_cast<size_t>(MAX_PATH));
    ASSERT_GE(version_dir.size() + 10, static_cast<size_t>(MAX_PATH));
    EXPECT_EQ(dll_check(root.c_str(), version_dir.c_str()), 0);
    // The module still opens here; otherwise the answer would be 1.
    EXPECT_EQ(dll_check(root.c_str(), "no-such-folder/"), -1);
}

TEST(WindowsLongPrefixes, VerbatimPrefixIsTakenAsItIs) {
    wide_pair pair(300, 300);
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    const std::string root = narrow(verbatim(pair.root));
    const std::string version_dir = narrow(verbatim(pair.version_dir));
    EXPECT_EQ(dll_check(root.c_str(), version_dir.c_str()), 0);
    // A verbatim path is not normalised: forward slashes name nothing.
    std::string slashed = version_dir;
    slashed.back() = '/';
    EXPECT_EQ(dll_check(root.c_str(), (slashed + "/").c_str()), -1);
}

TEST(WindowsLongPrefixes, FileApisInTheOemCodePage) {
    wide_pair pair(300, 300, E_ACUTE);
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    const std::string root = narrow(pair.root, CP_OEMCP);
    const std::string version_dir = narrow(pair.version_dir, CP_OEMCP);
    // Equal spellings would make both calls below the same and prove nothing. As an example, é is
    // 0x82 in code page 437 but 0xE9 in 1252.
    if (root.empty() || root == narrow(pair.root))
        GTEST_SKIP() << "the OEM code page spells the letter as the ANSI one does, or not at all";
    SetFileApisToOEM();
    const int32_t oem = dll_check(root.c_str(), version_dir.c_str());
    // The setting holds for the whole process, so it is put back before any expectation is
    // checked.
    SetFileApisToANSI();
    EXPECT_EQ(oem, 0);
    // Read as ANSI, the same bytes name other folders, so the module is not found.
    EXPECT_EQ(dll_check(root.c_str(), version_dir.c_str()), 1);
}

}  // namespace
