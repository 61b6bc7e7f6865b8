// The Windows file layer under injected faults: kernel32's calls replaced in
// this program's import table, through which the layer calls them, and
// passed on to kernel32.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "file/error_text.h"
#include "file/file_write.h"
#include "replace/replace.h"
#include "replace_words.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using scratch::big_module;
using scratch::contents;
using scratch::module_bytes;
using vcheck::replace_step;

constexpr vcheck::version_triple V427{4, 2, 7}, V430{4, 3, 0};

// The slot of kernel32's function in this program's import table, or null.
void** import_slot(const char* name) {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "kernel32.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(by_name->Name), name) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// kernel32's function replaced by with for as long as this lives; was calls the real one.
template <typename Fn>
struct interposed {
    void** slot;
    Fn was;
    interposed(const char* name, Fn with) : slot(import_slot(name)), was(nullptr) {
        if (slot == nullptr) return;
        was = reinterpret_cast<Fn>(exchange(reinterpret_cast<void*>(with)));
    }
    ~interposed() {
        if (slot != nullptr) exchange(reinterpret_cast<void*>(was));
    }
    void* exchange(void* with) {
        DWORD protection = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
        void* before = *slot;
        *slot = with;
        VirtualProtect(slot, sizeof *slot, protection, &protection);
        return before;
    }
    interposed(const interposed&) = delete;
    interposed& operator=(const interposed&) = delete;
};

typedef BOOL(WINAPI* write_file_fn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef void(WINAPI* sleep_fn)(DWORD);
typedef BOOL(WINAPI* create_directory_fn)(LPCWSTR, LPSECURITY_ATTRIBUTES);

// What the replaced calls do and saw.
write_file_fn real_write_file = nullptr;
DWORD write_most = 0;  // each WriteFile takes at most this
int shortened = 0;     // WriteFile calls that took less than asked
sleep_fn real_sleep = nullptr;
uint64_t slept_ms = 0;  // what Sleep was asked for, none of it slept
create_directory_fn real_create_directory = nullptr;
// A folder CreateDirectoryW was asked for, and its error (0: made).
struct folder_try {
    std::wstring path;
    DWORD error;
};
std::vector<folder_try> folders_tried;

BOOL WINAPI short_write_file(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD done,
                             LPOVERLAPPED overlapped) {
    if (count > write_most) {
        ++shortened;
        count = write_most;
    }
    return real_write_file(file, bytes, count, done, overlapped);
}

void WINAPI counted_sleep(DWORD ms) {
    slept_ms += ms;
    real_sleep(0);
}

BOOL WINAPI seen_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    const BOOL made = real_create_directory(path, security);
    const DWORD error = made ? 0 : GetLastError();
    folders_tried.push_back({path, error});
    SetLastError(error);
    return made;
}

// A machine: an installed module (or none) and media of a 4.3.0 module.
struct machine {
    scratch::install_pair pair;
    fs::path source = pair.version_dir / "korlam.nlm";
    std::string shipped = big_module(V430);
    explicit machine(bool installed) {
        if (installed) scratch::write_file(pair.module_file(), module_bytes(V427));
        scratch::write_file(source, shipped);
        scratch::write_file(pair.version_file(), scratch::version_record(V430));
    }
    vcheck::replace_report replace(const std::wstring& root,
                                   vcheck::replace_job job = vcheck::replace_job::replace) const {
        const std::wstring file = source.wstring(), version_dir = (pair.version_dir / "").wstring();
        vcheck::replace_report report;
        vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report, job);
        return report;
    }
    vcheck::replace_report replace() const { return replace((pair.root / "").wstring()); }
};

std::string answer_of(const vcheck::replace_report& report) {
    char line[words::REPLACE_ANSWER_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    return line;
}

std::string system_words(vcheck::system_error error) {
    char text[512];
    vcheck::system_error_text(error, text, sizeof text);
    return text;
}

TEST(WindowsFileFaults, AShortWriteIsFollowedByTheRestFromWhereItStopped) {
    for (const DWORD most : {DWORD{1}, DWORD{4093}, DWORD{30000}}) {
        SCOPED_TRACE(most);
        const machine m(true);
        const interposed<write_file_fn> write("WriteFile", short_write_file);
        ASSERT_NE(write.slot, nullptr) << "WriteFile is not in the import table";
        real_write_file = write.was;
        write_most = most;
        shortened = 0;
        const vcheck::replace_report report = m.replace();
        EXPECT_GT(shortened, 0);
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_EQ(report.bytes, static_cast<int64_t>(m.shipped.size()));
        EXPECT_TRUE(contents(m.pair.module_file()) == m.shipped)
            << "the module is not the one shipped";
    }
}

TEST(WindowsFileFaults, AModuleRootOnADriveThatIsNotThereMakesNoFolder) {
    wchar_t drive = 0;
    const DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y' && drive == 0; ++letter) {
        if (!(drives & (1u << (letter - L'A')))) drive = letter;
    }
    ASSERT_NE(drive, 0);
    const std::wstring d(1, drive);
    for (const std::wstring& root : {d + L":\\srv\\a\\", d + L":srv\\"}) {
        SCOPED_TRACE(fs::path(root).string());
        const machine m(false);
        const interposed<create_directory_fn> made("CreateDirectoryW", seen_create_directory);
        ASSERT_NE(made.slot, nullptr) << "CreateDirectoryW is not in the import table";
        real_create_directory = made.was;
        folders_tried.clear();
        const vcheck::replace_report report = m.replace(root, vcheck::replace_job::install);
        const std::vector<folder_try> tried = folders_tried;
        // From the module's folder up, each its parent, while the path is
        // not found, and never past the drive: the last one's error is the answer's.
        ASSERT_FALSE(tried.empty());
        EXPECT_EQ(tried[0].path, root + L"system");
        for (size_t i = 0; i < tried.size(); ++i) {
            SCOPED_TRACE(fs::path(tried[i].path).string());
            EXPECT_GE(tried[i].path.size(), 2u);
            if (i + 1 < tried.size()) {
                EXPECT_EQ(tried[i].error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
                const size_t cut = tried[i].path.find_last_of(L"\\");
                ASSERT_NE(cut, std::wstring::npos);
                EXPECT_EQ(tried[i + 1].path, tried[i].path.substr(0, cut));
            }
        }
        EXPECT_EQ(report.step, replace_step::folder_unmade);
        EXPECT_EQ(report.error, tried.back().error);
        // Wine has no such drive's folder at all; Windows, no path to it.
        EXPECT_TRUE(vcheck::name_missing(report.error)) << report.error;
        EXPECT_EQ(answer_of(report), "error: cannot make the folder of " +
                                         fs::path(root + L"system\\korlam.nlm").string() + ": " +
                                         system_words(report.error) +
                                         "; the installed module is as it was");
    }
}

TEST(WindowsFileFaults, ALockHeldPastTheWaitStopsTheReplace) {
    const machine m(true);
    const std::wstring module = m.pair.module_file().wstring();
    vcheck::module_folder folder{-1, module.c_str(),
                                 module.size() - m.pair.module_file().filename().wstring().size()};
    vcheck::system_error error = 0;
    ASSERT_TRUE(vcheck::open_module_folder(module.c_str(), &folder, &error)) << error;
    // Another installer's replace, which holds the lock throughout.
    vcheck::file_handle lock{};
    ASSERT_EQ(vcheck::lock_module(folder, &lock, &error), vcheck::lock_state::held);
    vcheck::replace_report report;
    {
        const interposed<sleep_fn> sleep("Sleep", counted_sleep);
        ASSERT_NE(sleep.slot, nullptr) << "Sleep is not in the import table";
        real_sleep = sleep.was;
        slept_ms = 0;
        report = m.replace();
    }
    vcheck::unlock_module(folder, lock);
    vcheck::close_module_folder(folder);
    // Waited for 30 seconds, no less and not much more, then given up.
    EXPECT_GE(slept_ms, 29000u);
    EXPECT_LE(slept_ms, 31000u);
    EXPECT_EQ(report.step, replace_step::lock_unheld);
    EXPECT_EQ(report.lock, vcheck::lock_state::busy);
    EXPECT_EQ(report.error, static_cast<vcheck::system_error>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(contents(m.pair.module_file()), module_bytes(V427));
    EXPECT_EQ(scratch::names_in(m.pair.root / "system"), std::vector<std::string>{"korlam.nlm"});
    EXPECT_EQ(answer_of(report),
              "error: another installer kept replacing " + m.pair.module_file().string() + ": " +
                  system_words(ERROR_SHARING_VIOLATION) + "; the installed module is as it was");
}

}  // namespace
