// The Windows file layer on each of its open paths: the ANSI or wide call for
// short paths, a full verbatim path for long ones, and a verbatim prefix as
// given; for v_check's 8-bit prefixes and v_check_w's UTF-16 ones.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>

#include "file/nt_names_win32.h"
#include "scratch.h"
#include "windows_paths.h"

using namespace windows_paths;
using scratch::module_record;
using scratch::version_record;

namespace {

struct open_path {
    const char* name;
    size_t length;     // bytes or units of each prefix
    bool as_verbatim;  // the prefixes given as \\?\ paths
    bool utf16;        // through v_check_w
};

void PrintTo(const open_path& c, std::ostream* os) {
    *os << c.name;
}

const open_path open_paths[] = {
    {"short", 60, false, false},      {"long", 300, false, false},
    {"verbatim", 300, true, false},   {"short_utf16", 60, false, true},
    {"long_utf16", 300, false, true}, {"verbatim_utf16", 300, true, true},
};

class WindowsOpenPaths : public testing::TestWithParam<open_path> {
  protected:
    wide_pair pair{GetParam().length, GetParam().length};
    std::wstring prefix(const std::wstring& dir) const {
        return GetParam().as_verbatim ? verbatim(dir) : dir;
    }
    int32_t check() const {
        if (GetParam().utf16)
            return dll_check_w(prefix(pair.root).c_str(), prefix(pair.version_dir).c_str());
        return dll_check(narrow(prefix(pair.root)).c_str(), narrow(prefix(pair.version_dir)).c_str());
    }
    static bool exists(const std::wstring& file) {
        return GetFileAttributesW(verbatim(file).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

TEST_P(WindowsOpenPaths, ReadersAndWritersElsewhereDoNotStopTheCheck) {
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    const DWORD read_write = GENERIC_READ | GENERIC_WRITE;
    const held_file module(pair.module_file(), read_write, FILE_SHARE_READ | FILE_SHARE_WRITE);
    const held_file version(pair.version_file(), read_write, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(module.handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(version.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(check(), 0);
}

TEST_P(WindowsOpenPaths, ReadAccessAloneBesideAReaderThatSharesOnlyReading) {
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    const held_file module(pair.module_file(), GENERIC_READ, FILE_SHARE_READ);
    const held_file version(pair.version_file(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(module.handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(version.handle, INVALID_HANDLE_VALUE);
    // An open that asked for writing too would meet a sharing violation.
    EXPECT_EQ(check(), 0);
}

// Each file in turn, held by an opener that shares nothing, or that holds
// delete access while sharing everything.
TEST_P(WindowsOpenPaths, AnOpenerThatSharesNothingOrDeletesMakesTheFileUnopenable) {
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const struct {
        DWORD access;
        DWORD share;
    } openers[] = {{GENERIC_READ, 0}, {DELETE, share_all}};
    for (const auto& o : openers) {
        SCOPED_TRACE(o.share == 0 ? "sharing nothing" : "delete access");
        {
            const held_file module(pair.module_file(), o.access, o.share);
            ASSERT_NE(module.handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(check(), 1);
        }
        const held_file version(pair.version_file(), o.access, o.share);
        ASSERT_NE(version.handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(check(), -1);
    }
}

TEST_P(WindowsOpenPaths, FilesCanBeDeletedRightAfterTheCall) {
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(DeleteFileW(verbatim(pair.module_file()).c_str())) << GetLastError();
    EXPECT_TRUE(DeleteFileW(verbatim(pair.version_file()).c_str())) << GetLastError();
}

TEST_P(WindowsOpenPaths, AMissingFileStaysMissing) {
    EXPECT_EQ(check(), 1);
    EXPECT_FALSE(exists(pair.module_file()));
    write_wide(pair.module_file(), "no record");
    EXPECT_EQ(check(), -1);
    EXPECT_FALSE(exists(pair.version_file()));
}

// Each answer differs from the one that an empty file in its place would give.
TEST_P(WindowsOpenPaths, AFolderInPlaceOfTheFileIsUnopenable) {
    ASSERT_TRUE(CreateDirectoryW(verbatim(pair.module_file()).c_str(), nullptr));
    EXPECT_EQ(check(), 1);
    ASSERT_TRUE(RemoveDirectoryW(verbatim(pair.module_file()).c_str()));
    write_wide(pair.module_file(), "no record");
    ASSERT_TRUE(CreateDirectoryW(verbatim(pair.version_file()).c_str(), nullptr));
    EXPECT_EQ(check(), -1);
    RemoveDirectoryW(verbatim(pair.version_file()).c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsOpenPaths, testing::ValuesIn(open_paths),
                         [](const auto& info) { return std::string(info.param.name); });

// Wine serves \\localhost\share\ from dosdevices\unc\localhost\share in its
// prefix; elsewhere a share of one's own would be needed.
std::wstring wine_unc_share() {
    wchar_t prefix[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || prefix[0] != L'/') return L"";
    std::wstring dir = L"Z:" + std::wstring(prefix);
    for (wchar_t& c : dir) c = c == L'/' ? L'\\' : c;
    for (const wchar_t* part : {L"\\dosdevices\\unc", L"\\localhost", L"\\share"}) {
        dir += part;
        CreateDirectoryW(dir.c_str(), nullptr);
    }
    return dir + L"\\";
}

TEST(WindowsUncPaths, LongAndVerbatimPrefixesThroughAShare) {
    const std::wstring share = wine_unc_share();
    if (share.empty()) GTEST_SKIP() << "no Wine prefix to serve a share from";
    // Made through the share's local folder, named through the share.
    const std::wstring top = L"vcheck-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW((share + top).c_str(), nullptr);
    const std::wstring root = deep_folder(share + top, L'r', 350);
    const std::wstring version_dir = deep_folder(share + top, L'u', 350);
    CreateDirectoryW(verbatim(root + L"system").c_str(), nullptr);
    write_wide(root + L"system\\korlam.nlm", module_record(4, 2, 7) + "t");
    write_wide(version_dir + L"korlam.ver", version_record(4, 2, 7));
    const auto through = [&](const std::wstring& start, const std::wstring& local) {
        return start + local.substr(share.size());
    };
    // Either DLL, each given the same folders.
    const auto check = [](const std::wstring& a, const std::wstring& b) {
        const int32_t narrow_answer = dll_check(narrow(a).c_str(), narrow(b).c_str());
        const int32_t wide_answer = dll_check_w(a.c_str(), b.c_str());
        return narrow_answer == wide_answer ? wide_answer : 99;
    };
    const std::wstring unc = L"\\\\localhost\\share\\";
    const std::wstring verbatim_unc = L"\\\\?\\UNC\\localhost\\share\\";
    ASSERT_GT(through(unc, root).size() + 17, static_cast<size_t>(MAX_PATH));
    EXPECT_EQ(check(through(unc, root), through(unc, version_dir)), 0);
    EXPECT_EQ(check(through(verbatim_unc, root), through(verbatim_unc, version_dir)), 0);
    EXPECT_EQ(check(through(unc, root), through(unc, root)), -1);
    EXPECT_EQ(check(through(unc, version_dir), through(unc, version_dir)), 1);
    scratch::remove_tree(share + top.substr(0, top.size() - 1));
}

// A drive-relative prefix ("C:name") is joined to that drive's current
// folder, kept in the variable "=C:" when another drive is current; unlike
// the current folder itself, it may be long.
struct drive_folder {
    std::wstring variable;
    wchar_t saved[MAX_PATH];
    explicit drive_folder(const std::wstring& dir) : variable(L"=" + dir.substr(0, 2)) {
        GetCurrentDirectoryW(MAX_PATH, saved);
        // Another drive is made current, so that the variable is the one used.
        SetCurrentDirectoryW(towupper(dir[0]) == L'Z' ? L"C:\\" : L"Z:\\");
        SetEnvironmentVariableW(variable.c_str(), dir.substr(0, dir.size() - 1).c_str());
    }
    ~drive_folder() {
        SetEnvironmentVariableW(variable.c_str(), nullptr);
        SetCurrentDirectoryW(saved);
    }
};

TEST(WindowsFullPaths, TheFullPathHoldsAtMost1023Characters) {
    scratch::folder base;
    const std::wstring top = base.path.wstring() + L"\\";
    const std::wstring tail = L"system\\korlam.nlm";
    // The drive's folder, then a relative prefix of 450 bytes below it.
    const auto pair_at = [&](size_t full_length, wchar_t letter) {
        const size_t drive_length = full_length - 450 - tail.size();
        const std::wstring drive = deep_folder(top, letter, drive_length);
        const std::wstring root = deep_folder(drive, L'd', drive.size() + 450);
        CreateDirectoryW(verbatim(root + L"system").c_str(), nullptr);
        write_wide(root + tail, module_record(4, 2, 7) + "t");
        write_wide(root + L"korlam.ver", version_record(4, 2, 7));
        EXPECT_EQ((root + tail).size(), full_length);
        return std::make_pair(drive, root.substr(0, 2) + root.substr(drive.size()));
    };
    const auto fits = pair_at(1023, L'a');
    const auto too_long = pair_at(1024, L'b');
    {
        drive_folder current(fits.first);
        const std::string prefix = narrow(fits.second);
        EXPECT_EQ(dll_check(prefix.c_str(), prefix.c_str()), 0);
        EXPECT_EQ(dll_check_w(fits.second.c_str(), fits.second.c_str()), 0);
    }
    drive_folder current(too_long.first);
    const std::string prefix = narrow(too_long.second);
    EXPECT_EQ(dll_check(prefix.c_str(), prefix.c_str()), 1);
    EXPECT_EQ(dll_check_w(too_long.second.c_str(), too_long.second.c_str()), 1);
}

// What stands at a name in a folder, and what holds it, before it is opened.
struct relative_open {
    const char* name;
    void (*plant)(const std::wstring& file, HANDLE* holder);
    DWORD access;
    DWORD share;
    DWORD disposition;
    DWORD flags;
    DWORD error;  // what CreateFileW says; 0: it opens
};

void PrintTo(const relative_open& c, std::ostream* os) {
    *os << c.name;
}

const char PLANTED[] = "the planted bytes";

void plant_nothing(const std::wstring&, HANDLE*) {}

void plant_file(const std::wstring& file, HANDLE*) {
    write_wide(file, PLANTED);
}

void plant_held_file(const std::wstring& file, HANDLE* holder) {
    write_wide(file, PLANTED);
    *holder = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

void plant_folder(const std::wstring& file, HANDLE*) {
    CreateDirectoryW(file.c_str(), nullptr);
}

constexpr DWORD READ_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;

const relative_open relative_opens[] = {
    {"opens", plant_file, GENERIC_READ, READ_SHARING, OPEN_EXISTING, 0, 0},
    {"missing", plant_nothing, GENERIC_READ, READ_SHARING, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
    {"kept_open_by_another", plant_held_file, GENERIC_READ, READ_SHARING, OPEN_EXISTING, 0,
     ERROR_SHARING_VIOLATION},
    {"folder_as_a_file", plant_folder, GENERIC_READ, READ_SHARING, OPEN_EXISTING, 0,
     ERROR_ACCESS_DENIED},
    {"folder_with_backup_semantics", plant_folder, FILE_READ_ATTRIBUTES, READ_SHARING,
     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0},
    {"made_new", plant_nothing, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
     0},
    {"made_where_a_file_stands", plant_file, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
     FILE_ATTRIBUTE_NORMAL, ERROR_FILE_EXISTS},
};

// The folder opened as the replace opens the module's, for names in it.
HANDLE open_folder(const std::filesystem::path& dir) {
    return CreateFileW(dir.wstring().c_str(),
                       FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

class RelativeOpens : public testing::TestWithParam<relative_open> {
  protected:
    // The error of one open, in a folder of its own, and the bytes it reads.
    std::pair<DWORD, std::string> open_once(bool through_folder) const {
        const relative_open& c = GetParam();
        const scratch::folder dir;
        const std::wstring file = dir.path.wstring() + L"\\name";
        HANDLE holder = INVALID_HANDLE_VALUE;
        c.plant(file, &holder);
        const HANDLE folder = open_folder(dir.path);
        EXPECT_NE(folder, INVALID_HANDLE_VALUE);
        const HANDLE opened = through_folder
                                  ? vcheck::open_in_folder(folder, L"name", c.access, c.share,
                                                           c.disposition, c.flags, nullptr)
                                  : CreateFileW(file.c_str(), c.access, c.share, nullptr,
                                                c.disposition, c.flags, nullptr);
        const DWORD error = opened == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        char bytes[64] = {};
        DWORD n = 0;
        if (opened != INVALID_HANDLE_VALUE && (c.access & GENERIC_READ))
            ReadFile(opened, bytes, sizeof bytes - 1, &n, nullptr);
        if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        CloseHandle(folder);
        return {error, std::string(bytes, n)};
    }
};

TEST_P(RelativeOpens, FailAndReadAsCreateFileWDoes) {
    const auto by_path = open_once(false);
    const auto by_name = open_once(true);
    EXPECT_EQ(by_path.first, GetParam().error);
    EXPECT_EQ(by_name.first, GetParam().error);
    EXPECT_EQ(by_name.second, by_path.second);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelativeOpens, testing::ValuesIn(relative_opens),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RelativeNames, ABareNameAloneIsTaken) {
    // A separator would reach another folder, and no name at all the folder itself.
    const scratch::folder dir;
    CreateDirectoryW((dir.path.wstring() + L"\\sub").c_str(), nullptr);
    write_wide(dir.path.wstring() + L"\\sub\\name", PLANTED);
    const HANDLE folder = open_folder(dir.path);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    for (const wchar_t* name : {L"sub\\name", L"sub/name", L"", L"..\\x"}) {
        const HANDLE opened =
            vcheck::open_in_folder(folder, name, FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        EXPECT_EQ(opened, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
        if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
    }
    CloseHandle(folder);
}

}  // namespace
