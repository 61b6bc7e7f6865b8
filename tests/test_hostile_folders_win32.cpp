// The replace in a system folder that less trusted users can write, on Windows and under Wine.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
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
using vcheck::lock_state;
using vcheck::replace_step;

constexpr vcheck::version_triple V427{4, 2, 7}, V430{4, 3, 0}, V500{5, 0, 0};
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
const std::string VICTIM = "the victim's bytes";

// The copies a replace makes, or any file named like one, left in a folder.
std::vector<std::string> copies_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
    }
    return names;
}

DWORD marks_of(const fs::path& file) {
    const DWORD attributes = GetFileAttributesW(file.wstring().c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? attributes : attributes & KEPT_ATTRIBUTES;
}

void set_attributes(const fs::path& file, DWORD marks) {
    SetFileAttributesW(file.wstring().c_str(), marks ? marks : FILE_ATTRIBUTE_NORMAL);
}

// The owner and DACL as SDDL text, as an administrator would read them.
std::wstring security_of(const fs::path& file) {
    const SECURITY_INFORMATION asked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    const HANDLE handle = CreateFileW(file.wstring().c_str(), READ_CONTROL, SHARE_ALL, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    unsigned char security[4096];
    DWORD needed = 0;
    std::wstring text;
    LPWSTR sddl = nullptr;
    if (handle != INVALID_HANDLE_VALUE &&
        GetKernelObjectSecurity(handle, asked, security, sizeof security, &needed) &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, asked,
                                                             &sddl, nullptr)) {
        text = sddl;
        LocalFree(sddl);
    }
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return text;
}

// The owner's SID as SDDL text; empty when it cannot be read.
std::wstring owner_of(const fs::path& file) {
    const std::wstring now = security_of(file);
    const size_t dacl = now.find(L"D:");
    if (now.compare(0, 2, L"O:") != 0 || dacl == std::wstring::npos) return L"";
    return now.substr(2, dacl - 2);
}

// What SDDL text says of the owner or the DACL, set on the file.
bool set_security(const fs::path& file, const std::wstring& sddl, SECURITY_INFORMATION info) {
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &security, nullptr))
        return false;
    const HANDLE handle = CreateFileW(file.wstring().c_str(), WRITE_DAC | WRITE_OWNER, SHARE_ALL,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    const bool set =
        handle != INVALID_HANDLE_VALUE && SetKernelObjectSecurity(handle, info, security);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    LocalFree(security);
    return set;
}

// A DACL that only SYSTEM and the file's owner pass, as an administrator narrows one.
bool narrow_dacl(const fs::path& file) {
    const std::wstring owner = owner_of(file);
    return !owner.empty() &&
           set_security(file, L"D:(A;;FA;;;SY)(A;;FA;;;" + owner + L")", DACL_SECURITY_INFORMATION);
}

// Everyone may do anything with the file, as a careless or hostile hand leaves it.
bool open_to_everyone(const fs::path& file) {
    return set_security(file, L"D:(A;;FA;;;WD)", DACL_SECURITY_INFORMATION);
}

// Whether anyone but SYSTEM, the administrators and the file's owner is given any of rights.
bool others_granted(const fs::path& file, ACCESS_MASK rights) {
    const HANDLE handle = CreateFileW(file.wstring().c_str(), READ_CONTROL, SHARE_ALL, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    unsigned char security[4096];
    DWORD needed = 0;
    const bool read =
        handle != INVALID_HANDLE_VALUE &&
        GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                security, sizeof security, &needed);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (!read || !GetSecurityDescriptorOwner(security, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted) || !present || !dacl)
        return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return true;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (allowed->Mask & rights) &&
            !IsWellKnownSid(sid, WinLocalSystemSid) &&
            !IsWellKnownSid(sid, WinBuiltinAdministratorsSid) && !EqualSid(sid, owner))
            return true;
    }
    return false;
}

// Wine's own exports: a Windows path's Unix name, and a Unix path's Windows one.
template <typename Fn>
Fn wine_export(const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), name)));
}

bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
}

std::string unix_name(const fs::path& path) {
    static const auto fn = wine_export<char*(CDECL*)(const wchar_t*)>("wine_get_unix_file_name");
    char* name = fn ? fn(fs::absolute(path).wstring().c_str()) : nullptr;
    const std::string text = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Wine neither waits for a Unix program nor gives its status: the command leaves a mark when done.
void run_unix(const std::string& command) {
    static const auto fn = wine_export<wchar_t*(CDECL*)(const char*)>("wine_get_dos_file_name");
    static int serial = 0;
    wchar_t* shell = fn ? fn("/bin/sh") : nullptr;
    if (shell == nullptr) return;
    const fs::path done =
        fs::temp_directory_path() /
        ("vcheck-unix-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++));
    const std::string script = command + "; : >'" + unix_name(done) + "'";
    std::wstring line = L"sh -c \"" + fs::path(script).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(shell, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        // Wine gives a Unix program no process handle, and a thread handle that is
        // none of its own: closing that could close one the test holds.
        if (process.hProcess != nullptr) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        for (int tries = 0; tries < 1000 && !fs::exists(done); ++tries) Sleep(10);
    }
    DeleteFileW(done.wstring().c_str());
    HeapFree(GetProcessHeap(), 0, shell);
}

// A Unix path quoted for the shell; scratch paths hold no quote.
std::string quoted(const fs::path& path) {
    return "'" + unix_name(path) + "'";
}

// Removed by rm under Wine, whose DeleteFileW would remove the link's target instead.
struct planted_link {
    fs::path at;
    bool folder;  // to a folder, which Windows links and unlinks as one
    bool made;    // Windows makes one only with the privilege or in developer mode
    planted_link(const fs::path& target, const fs::path& link, bool to_folder = false)
        : at(link), folder(to_folder), made(lead_to(target)) {}
    // Made, or made to lead to target instead of where it led.
    bool lead_to(const fs::path& target) const {
        if (under_wine()) {
            run_unix("ln -sfn " + quoted(target) + " " + quoted(at));
            return true;
        }
        if (folder) RemoveDirectoryW(at.wstring().c_str());
        const DWORD kind = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
        return CreateSymbolicLinkW(at.wstring().c_str(), target.wstring().c_str(),
                                   kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    }
    ~planted_link() {
        if (under_wine())
            run_unix("rm -f " + quoted(at));
        else if (folder)
            RemoveDirectoryW(at.wstring().c_str());
        else
            DeleteFileW(at.wstring().c_str());
    }
    planted_link(const planted_link&) = delete;
    planted_link& operator=(const planted_link&) = delete;
};

// Given to another user who, with SYSTEM, alone may open it; Wine shows a Unix stranger's as AN.
bool give_to_stranger(const fs::path& file) {
    const std::wstring before = owner_of(file);
    if (under_wine())
        run_unix("chown 12345 " + quoted(file) + " && chmod 600 " + quoted(file));
    else
        set_security(file, L"O:WDD:P(A;;FA;;;SY)(A;;FA;;;WD)",
                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                         PROTECTED_DACL_SECURITY_INFORMATION);
    const std::wstring after = owner_of(file);
    return !after.empty() && after != before;
}

// The module's folder opened as the replace opens it, for as long as it lives.
struct module_in_folder {
    std::wstring path;
    vcheck::module_folder folder{-1, nullptr, 0};
    explicit module_in_folder(const fs::path& module) : path(module.wstring()) {
        folder.module_path = path.c_str();
        folder.name_at = path.size() - module.filename().wstring().size();
        vcheck::system_error error = 0;
        if (!vcheck::open_module_folder(path.c_str(), &folder, &error)) folder.value = -1;
    }
    ~module_in_folder() { vcheck::close_module_folder(folder); }
    module_in_folder(const module_in_folder&) = delete;
    module_in_folder& operator=(const module_in_folder&) = delete;
};

// The machine, and a victim file elsewhere that nothing planted may make the replace touch.
struct machine {
    scratch::install_pair pair;
    fs::path source = pair.version_dir / "korlam.nlm";
    fs::path victim = pair.base.path / "elsewhere" / "victim";
    std::string shipped = big_module(V430);
    mutable double seconds = 0;  // how long the last replace took

    explicit machine(const std::optional<std::string>& installed) {
        if (installed) scratch::write_file(module(), *installed);
        scratch::write_file(source, shipped);
        scratch::write_file(pair.version_file(), scratch::version_record(V430));
        scratch::write_file(victim, VICTIM);
    }
    fs::path system() const { return pair.root / "system"; }
    fs::path module() const { return pair.module_file(); }
    fs::path at(const char* name) const { return system() / name; }
    vcheck::replace_report replace(const vcheck::replace_seams* seams = nullptr) const {
        const std::wstring file = source.wstring(), root = (pair.root / "").wstring(),
                           version_dir = (pair.version_dir / "").wstring();
        vcheck::replace_report report;
        const auto started = std::chrono::steady_clock::now();
        if (seams)
            vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), *seams,
                                   &report);
        else
            vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return report;
    }
    // The replace, with beside running on a thread of its own meanwhile; the
    // report once both are done.
    vcheck::replace_report replace_beside(LPTHREAD_START_ROUTINE beside, void* context) const {
        const HANDLE thread = CreateThread(nullptr, 0, beside, context, 0, nullptr);
        const vcheck::replace_report report = replace();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return report;
    }
    // The module is the one shipped, no copy is left and the victim is as it was.
    void expect_replaced(const vcheck::replace_report& report) const {
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_TRUE(contents(module()) == shipped) << "the module is not the one shipped";
        EXPECT_EQ(copies_in(system()), std::vector<std::string>{});
        EXPECT_EQ(contents(victim), VICTIM);
    }
};

// What a less trusted user plants at the lock's name, or a run of ours left when cut short.
struct lock_case {
    const char* name;
    bool link;  // a symbolic link, to the victim or, dangling, to a name beside it
    bool dangling;
    void (*plant)(const machine& m);  // anything else
    bool stranger;                    // the planted file given to another user
    bool held_open;                   // by another, shared with no one, while the replace runs
    lock_state lock;
};

void PrintTo(const lock_case& c, std::ostream* os) {
    *os << c.name;
}

void plant_victims_bytes(const machine& m) {
    scratch::write_file(m.at("korlam.nlm.lock"), VICTIM);
}

// As a killed run leaves its lock: taken, and its handle closed by the
// system, never let go.
void plant_killed_runs_lock(const machine& m) {
    const module_in_folder in(m.module());
    vcheck::file_handle lock{};
    vcheck::system_error error = 0;
    if (vcheck::lock_module(in.folder, &lock, &error) == lock_state::held)
        CloseHandle(reinterpret_cast<HANDLE>(lock.value));
}

const lock_case lock_cases[] = {
    {"link_to_victim", true, false, nullptr, false, false, lock_state::name_taken},
    {"dangling_link", true, true, nullptr, false, false, lock_state::name_taken},
    {"hard_link_to_victim", false, false,
     [](const machine& m) {
         CreateHardLinkW(m.at("korlam.nlm.lock").wstring().c_str(), m.victim.wstring().c_str(),
                         nullptr);
     },
     false, false, lock_state::name_taken},
    {"folder", false, false,
     [](const machine& m) { fs::create_directory(m.at("korlam.nlm.lock")); }, false, false,
     lock_state::name_taken},
    {"another_users_file", false, false, plant_victims_bytes, true, false, lock_state::name_taken},
    {"another_users_file_held_open", false, false, plant_victims_bytes, true, true,
     lock_state::name_taken},
    // Ours, but others may open it: held by one of them, it is not waited for.
    {"file_left_by_a_power_loss_held_open", false, false, plant_victims_bytes, false, true,
     lock_state::name_taken},
    {"file_left_by_a_power_loss", false, false, plant_victims_bytes, false, false,
     lock_state::held},
    {"file_left_by_a_killed_run", false, false, plant_killed_runs_lock, false, false,
     lock_state::held},
};

class PlantedLock : public testing::TestWithParam<lock_case> {};

TEST_P(PlantedLock, NeitherBlocksNorRedirectsTheReplace) {
    const lock_case& c = GetParam();
    const machine m(module_bytes(V427));
    const fs::path lock = m.at("korlam.nlm.lock");
    std::optional<planted_link> link;
    if (c.link) link.emplace(c.dangling ? m.victim.parent_path() / "gone" : m.victim, lock);
    if (link && !link->made) GTEST_SKIP() << "no symbolic link could be made here";
    if (c.plant) c.plant(m);
    if (c.stranger && !give_to_stranger(lock))
        GTEST_SKIP() << "no file of another user's could be made here";
    const bool folder = fs::is_directory(lock);
    const std::optional<std::string> planted = contents(lock);
    const std::wstring owner = owner_of(lock);
    const HANDLE holder = c.held_open ? CreateFileW(lock.wstring().c_str(), GENERIC_READ, 0,
                                                    nullptr, OPEN_EXISTING, 0, nullptr)
                                      : INVALID_HANDLE_VALUE;
    ASSERT_EQ(holder != INVALID_HANDLE_VALUE, c.held_open);
    const vcheck::replace_report report = m.replace();
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    m.expect_replaced(report);
    EXPECT_EQ(report.lock, c.lock);
    // Only to tell a wait for the lock, of 30 s, from none.
    EXPECT_LT(m.seconds, 5.0);
    EXPECT_FALSE(fs::exists(m.victim.parent_path() / "gone"));
    // A lock a run of ours left is held again and let go as the replace's own;
    // anything else still stands, as it was: never written, truncated or given away.
    if (c.lock == lock_state::held) {
        EXPECT_FALSE(fs::exists(lock));
        return;
    }
    EXPECT_EQ(fs::exists(lock), !c.dangling);
    EXPECT_EQ(fs::is_directory(lock), folder);
    EXPECT_EQ(contents(lock), planted);
    EXPECT_EQ(owner_of(lock), owner);
}

INSTANTIATE_TEST_SUITE_P(HostileFolder, PlantedLock, testing::ValuesIn(lock_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct unlock_plan {
    const module_in_folder* in;
    vcheck::file_handle lock;
    DWORD ms;
};

DWORD WINAPI unlock_after(void* context) {
    const unlock_plan* plan = static_cast<unlock_plan*>(context);
    Sleep(plan->ms);
    vcheck::unlock_module(plan->in->folder, plan->lock);
    return 0;
}

TEST(HostileFolder, ALiveReplacesLockIsWaitedFor) {
    // Held by another replace of ours, the lock is waited for until given up, then held.
    const machine m(module_bytes(V427));
    const module_in_folder in(m.module());
    unlock_plan plan{&in, {}, 1000};
    vcheck::system_error error = 0;
    ASSERT_EQ(vcheck::lock_module(in.folder, &plan.lock, &error), lock_state::held);
    const vcheck::replace_report report = m.replace_beside(unlock_after, &plan);
    m.expect_replaced(report);
    EXPECT_EQ(report.lock, lock_state::held);
    EXPECT_GE(m.seconds, 0.9);
}

TEST(HostileFolder, TheModulesMarksAreKeptOnlyFromATrustedModule) {
    const struct {
        const char* name;
        DWORD marks;
        bool (*secure)(const fs::path& module);  // null: the security it was made with
        bool trusted;
    } cases[] = {
        {"read_only", FILE_ATTRIBUTE_READONLY, nullptr, true},
        {"hidden_and_system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, nullptr, true},
        {"narrowed_dacl", 0, narrow_dacl, true},
        // Its DACL is not the administrator's: the new module takes what the folder passes on.
        {"everyone_may_write", 0, open_to_everyone, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const machine m(module_bytes(V427));
        ASSERT_TRUE(!c.secure || c.secure(m.module()));
        ASSERT_EQ(others_granted(m.module(), FILE_WRITE_DATA), !c.trusted);
        set_attributes(m.module(), c.marks);
        const fs::path fresh = m.at("fresh");
        scratch::write_file(fresh, "");
        const std::wstring security = security_of(c.trusted ? m.module() : fresh);
        fs::remove(fresh);
        ASSERT_FALSE(security.empty());
        const vcheck::replace_report report = m.replace();
        m.expect_replaced(report);
        EXPECT_EQ(report.permissions_distrusted, !c.trusted);
        EXPECT_EQ(marks_of(m.module()), c.marks);
        EXPECT_EQ(security_of(m.module()), security);
        EXPECT_FALSE(others_granted(m.module(), FILE_WRITE_DATA));
        set_attributes(m.module(), 0);
    }
}

TEST(HostileFolder, ALinkAtTheModulesNameIsNeverFollowed) {
    // Looked through, the link would have the victim's read-only mark cleared for the swap.
    const machine m(std::nullopt);
    const planted_link link(m.victim, m.module());
    if (!link.made) GTEST_SKIP() << "no symbolic link could be made here";
    set_attributes(m.victim, FILE_ATTRIBUTE_READONLY);
    const vcheck::replace_report report = m.replace();
    EXPECT_EQ(report.step, replace_step::module_not_file);
    EXPECT_EQ(contents(m.victim), VICTIM);
    EXPECT_EQ(marks_of(m.victim), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(copies_in(m.system()), std::vector<std::string>{});
    set_attributes(m.victim, 0);
}

// Unshared, the copy still opens for its attributes; a newer module makes the replace discard it.
struct copy_plan {
    fs::path copy;
    fs::path module;
    bool read_only;  // the copy marked read-only through that handle
    HANDLE other = INVALID_HANDLE_VALUE;
    bool marked = false;
};

void fixed_token(void*, int, char* token, size_t size) {
    snprintf(token, size, "%s", "feedfacecafebeef");
}

void mark_the_copy(void* context) {
    auto* plan = static_cast<copy_plan*>(context);
    plan->other =
        CreateFileW(plan->copy.wstring().c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (plan->read_only && plan->other != INVALID_HANDLE_VALUE) {
        FILE_BASIC_INFO info{};
        info.FileAttributes = FILE_ATTRIBUTE_READONLY;
        plan->marked = SetFileInformationByHandle(plan->other, FileBasicInfo, &info, sizeof info);
        CloseHandle(plan->other);
        plan->other = INVALID_HANDLE_VALUE;
    }
    scratch::write_file(plan->module, module_bytes(V500));
}

TEST(HostileFolder, ACopyThatCannotBeDeletedIsSaidToBeLeft) {
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "marked read-only" : "held for its attributes");
        const machine m(module_bytes(V427));
        copy_plan plan{m.at("korlam.nlm.feedfacecafebeef.tmp"), m.module(), read_only};
        const vcheck::replace_seams seams{fixed_token, mark_the_copy, &plan};
        const vcheck::replace_report report = m.replace(&seams);
        EXPECT_EQ(report.step, replace_step::overtaken);
        EXPECT_EQ(contents(m.module()), module_bytes(V500));
        EXPECT_EQ(plan.marked, read_only);
        // Deleted through the replace's handle, the copy goes when the other one closes.
        EXPECT_EQ(report.copy_left, read_only);
        if (plan.other != INVALID_HANDLE_VALUE) CloseHandle(plan.other);
        EXPECT_EQ(fs::exists(plan.copy), read_only);
        EXPECT_EQ(contents(m.victim), VICTIM);
        set_attributes(plan.copy, 0);
    }
}

// A rename by the copy's name, not its handle, would install the other's bytes.
struct swap_plan {
    fs::path copy;
    bool moved = false;
    bool replaced = false;
};

void replace_the_copy(void* context) {
    auto* plan = static_cast<swap_plan*>(context);
    const fs::path other = plan->copy.string() + ".other";
    scratch::write_file(other, "the planter's bytes");
    std::error_code error;
    fs::rename(plan->copy, plan->copy.string() + ".moved", error);
    plan->moved = !error;
    fs::rename(other, plan->copy, error);
    plan->replaced = !error;
}

TEST(HostileFolder, TheCopyCannotBeReplacedBeforeTheSwap) {
    const machine m(module_bytes(V427));
    swap_plan plan{m.at("korlam.nlm.feedfacecafebeef.tmp")};
    const vcheck::replace_seams seams{fixed_token, replace_the_copy, &plan};
    const vcheck::replace_report report = m.replace(&seams);
    // Shared with no one, the copy can be neither moved nor replaced.
    EXPECT_FALSE(plan.moved);
    EXPECT_FALSE(plan.replaced);
    m.expect_replaced(report);
    EXPECT_EQ(contents(plan.copy.string() + ".other"), "the planter's bytes");
}

// What another program meets, with every sharing offered, while a replace
// holds its lock and its copy: the swap waits for a reader of the module,
// which this probe closes once it has tried both.
struct probe_plan {
    fs::path system;
    HANDLE reader = INVALID_HANDLE_VALUE;
    bool lock_seen = false;
    DWORD lock_error = 0;  // why the lock would not open; 0: it opened
    DWORD copy_error = 0;
    std::string copy;
};

DWORD open_error(const fs::path& file) {
    const HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(handle);
    return 0;
}

DWORD WINAPI probe_lock_and_copy(void* context) {
    auto* plan = static_cast<probe_plan*>(context);
    const fs::path lock = plan->system / "korlam.nlm.lock";
    for (int tries = 0; tries < 500 && !plan->lock_seen; ++tries) {
        plan->lock_seen = GetFileAttributesW(lock.wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!plan->lock_seen) Sleep(10);
    }
    if (plan->lock_seen) {
        plan->lock_error = open_error(lock);
        const std::vector<std::string> copies = copies_in(plan->system);
        if (copies.size() == 1) {
            plan->copy = copies[0];
            plan->copy_error = open_error(plan->system / plan->copy);
        }
    }
    CloseHandle(plan->reader);
    return 0;
}

TEST(HostileFolder, TheLockAndTheCopyAreSharedWithNoOne) {
    const machine m(module_bytes(V427));
    probe_plan plan;
    plan.system = m.system();
    plan.reader = CreateFileW(m.module().wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(plan.reader, INVALID_HANDLE_VALUE);
    const vcheck::replace_report report = m.replace_beside(probe_lock_and_copy, &plan);
    m.expect_replaced(report);
    EXPECT_EQ(report.lock, lock_state::held);
    ASSERT_TRUE(plan.lock_seen) << "the replace never took its lock";
    EXPECT_EQ(plan.lock_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(plan.copy.empty()) << "no copy beside the module while the lock was held";
    EXPECT_EQ(plan.copy_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << plan.copy;
    // Deleted through its holder's handle when let go.
    EXPECT_FALSE(fs::exists(m.at("korlam.nlm.lock")));
}

struct hold {
    HANDLE file;
    DWORD ms;
};

DWORD WINAPI close_after(void* context) {
    const hold* h = static_cast<hold*>(context);
    Sleep(h->ms);
    CloseHandle(h->file);
    return 0;
}

TEST(HostileFolder, ANewerModuleHeldOpenIsKept) {
    // Unshared, it cannot be read until it closes: waited for two seconds, no longer.
    for (const DWORD ms : {500ul, 5000ul}) {
        SCOPED_TRACE(ms);
        const machine m(module_bytes(V500));
        hold h{CreateFileW(m.module().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr),
               ms};
        ASSERT_NE(h.file, INVALID_HANDLE_VALUE);
        const vcheck::replace_report report = m.replace_beside(close_after, &h);
        EXPECT_EQ(contents(m.module()), module_bytes(V500));
        EXPECT_EQ(copies_in(m.system()), std::vector<std::string>{});
        if (ms < 2000) {
            EXPECT_EQ(report.step, replace_step::not_needed);
            EXPECT_EQ(report.check.result, -1);
        } else {
            EXPECT_EQ(report.step, replace_step::module_kept_open);
            EXPECT_LT(m.seconds, ms / 1000.0);
        }
    }
}

// The system's words for an error and its number, as an answer ends with them.
std::string system_words(vcheck::system_error error) {
    char text[512];
    vcheck::system_error_text(error, text, sizeof text);
    return text;
}

// An older module that another program holds unshared, from before the
// replace or from just before its swap, for ms: waited for two seconds, no longer.
struct held_case {
    const char* name;
    bool at_swap;
    DWORD ms;
};

struct held_plan {
    fs::path module;
    hold h{INVALID_HANDLE_VALUE, 0};
    HANDLE closer = nullptr;
};

void hold_for_a_while(void* context) {
    auto* plan = static_cast<held_plan*>(context);
    plan->h.file = CreateFileW(plan->module.wstring().c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (plan->h.file != INVALID_HANDLE_VALUE)
        plan->closer = CreateThread(nullptr, 0, close_after, &plan->h, 0, nullptr);
}

TEST(HostileFolder, AnOlderModuleHeldUnsharedIsWaitedForThenReplaced) {
    const held_case cases[] = {
        {"at_the_check", false, 500},
        {"at_the_swap", true, 500},
        {"at_the_check_past_the_wait", false, 3000},
        {"at_the_swap_past_the_wait", true, 3000},
    };
    for (const held_case& c : cases) {
        SCOPED_TRACE(c.name);
        const machine m(module_bytes(V427));
        // Its marks, taken from the module once it opens, whenever that is.
        set_attributes(m.module(), FILE_ATTRIBUTE_HIDDEN);
        held_plan plan{m.module(), {INVALID_HANDLE_VALUE, c.ms}};
        const vcheck::replace_seams seams{fixed_token, hold_for_a_while, &plan};
        if (!c.at_swap) hold_for_a_while(&plan);
        const vcheck::replace_report report = c.at_swap ? m.replace(&seams) : m.replace();
        ASSERT_NE(plan.closer, nullptr) << "the module was never held";
        WaitForSingleObject(plan.closer, INFINITE);
        CloseHandle(plan.closer);
        if (c.ms < 2000) {
            m.expect_replaced(report);
            EXPECT_GE(m.seconds, c.ms / 1000.0 * 0.9);
            EXPECT_EQ(marks_of(m.module()), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
        } else {
            EXPECT_EQ(report.step, replace_step::module_kept_open);
            EXPECT_EQ(report.error, static_cast<vcheck::system_error>(ERROR_SHARING_VIOLATION));
            EXPECT_LT(m.seconds, c.ms / 1000.0);
            EXPECT_EQ(contents(m.module()), module_bytes(V427));
            EXPECT_EQ(copies_in(m.system()), std::vector<std::string>{});
            char line[words::REPLACE_ANSWER_CAPACITY];
            words::replace_answer(report, line, sizeof line);
            const std::string held = "error: another program kept the installed module open: ";
            EXPECT_EQ(std::string(line), held + m.module().string() + ": " +
                                             system_words(ERROR_SHARING_VIOLATION) +
                                             "; the installed module is as it was");
        }
        set_attributes(m.module(), 0);
    }
}

TEST(HostileFolder, AModuleNoOneMayReplaceIsNotWaitedFor) {
    // Immutable, the module refuses the rename with access denied though
    // nothing holds it; read-only too, it refuses first to have that mark cleared.
    const struct {
        const char* name;
        DWORD marks;
        replace_step step;
        const char* words;
    } cases[] = {
        {"immutable", 0, replace_step::swap_failed, "error: cannot rename the copy over "},
        {"immutable_and_read_only", FILE_ATTRIBUTE_READONLY, replace_step::module_read_only,
         "error: cannot clear the read-only mark of "},
    };
    if (!under_wine()) GTEST_SKIP() << "an immutable file is made from the Unix side of Wine";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const machine m(module_bytes(V427));
        run_unix("chattr +i " + quoted(m.module()));
        const HANDLE writer = CreateFileW(m.module().wstring().c_str(), GENERIC_WRITE, SHARE_ALL,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        if (writer != INVALID_HANDLE_VALUE) {
            CloseHandle(writer);
            GTEST_SKIP() << "chattr +i needs CAP_LINUX_IMMUTABLE";
        }
        // Marked while it may still be changed.
        run_unix("chattr -i " + quoted(m.module()));
        set_attributes(m.module(), c.marks);
        run_unix("chattr +i " + quoted(m.module()));
        const vcheck::replace_report report = m.replace();
        run_unix("chattr -i " + quoted(m.module()));
        EXPECT_EQ(report.step, c.step);
        EXPECT_EQ(report.error, static_cast<vcheck::system_error>(ERROR_ACCESS_DENIED));
        EXPECT_LT(m.seconds, 1.5);
        EXPECT_EQ(contents(m.module()), module_bytes(V427));
        EXPECT_EQ(marks_of(m.module()), c.marks);
        EXPECT_EQ(copies_in(m.system()), std::vector<std::string>{});
        EXPECT_FALSE(report.copy_left);
        char line[words::REPLACE_ANSWER_CAPACITY];
        words::replace_answer(report, line, sizeof line);
        EXPECT_EQ(std::string(line), c.words + m.module().string() + ": " +
                                         system_words(ERROR_ACCESS_DENIED) +
                                         "; the installed module is as it was");
        set_attributes(m.module(), 0);
    }
}

// What stands at a copy's name before the replace, and whether the replace should remove it.
struct stale_case {
    const char* name;
    const char* file;                                     // the name in the module's folder
    void (*plant)(const machine& m, const fs::path& at);  // null: a link to the victim
    bool held;                                            // open, shared with no one
    bool stranger;                                        // given to another user
    int32_t removed;
};

constexpr char STALE[] = "korlam.nlm.0123456789abcdef.tmp";

void write_stale(const machine&, const fs::path& at) {
    scratch::write_file(at, "a killed run's copy");
}

TEST(HostileFolder, CopiesThatKilledRunsLeftAreRemovedAndNothingElse) {
    const stale_case cases[] = {
        {"left_by_a_killed_run", STALE, write_stale, false, false, 1},
        {"held_by_a_live_replace", STALE, write_stale, true, false, 0},
        {"another_users_file", STALE, write_stale, false, true, 0},
        {"not_a_copys_name", "korlam.nlm.0123456789ABCDEF.tmp", write_stale, false, false, 0},
        {"hard_link_to_victim", STALE,
         [](const machine& m, const fs::path& at) {
             CreateHardLinkW(at.wstring().c_str(), m.victim.wstring().c_str(), nullptr);
         },
         false, false, 0},
        {"folder", STALE, [](const machine&, const fs::path& at) { fs::create_directory(at); },
         false, false, 0},
        {"link_to_victim", STALE, nullptr, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const machine m(module_bytes(V427));
        const fs::path at = m.at(c.file);
        std::optional<planted_link> link;
        if (c.plant)
            c.plant(m, at);
        else
            link.emplace(m.victim, at);
        if ((link && !link->made) || (c.stranger && !give_to_stranger(at))) continue;
        const HANDLE holder = c.held ? CreateFileW(at.wstring().c_str(), GENERIC_READ | DELETE, 0,
                                                   nullptr, OPEN_EXISTING, 0, nullptr)
                                     : INVALID_HANDLE_VALUE;
        EXPECT_EQ(holder != INVALID_HANDLE_VALUE, c.held);
        const vcheck::replace_report report = m.replace();
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_TRUE(contents(m.module()) == m.shipped) << "the module is not the one shipped";
        EXPECT_EQ(report.stale_removed, c.removed);
        EXPECT_EQ(fs::exists(at), c.removed == 0);
        EXPECT_EQ(contents(m.victim), VICTIM);
    }
}

using scratch::names_in;

// How the module's folder's path comes to lead to another folder while a replace holds its own.
enum class turn {
    folder_renamed,   // the folder renamed away, and another made at its name
    link_retargeted,  // the module root, a link, made to lead to another root
};

// The folder held, the one its path leads to after the turn: a newer
// module there, and at the lock's name a folder that a lock taken by path
// would meet.
struct turned_path {
    explicit turned_path(turn kind) : how(kind) {}
    turn how;
    fs::path system;  // the module's folder as the replace is given it
    fs::path held;    // where the folder held is after the turn
    fs::path other;   // where the path leads after the turn
    std::optional<planted_link> root_link;
    bool tried = false;
    DWORD error = 0;      // why the folder could not be renamed
    bool turned = false;  // the path leads to the other folder's module
};

// Where the turn is a link's, the module root moved and a link to it put at its name.
bool prepare_turn(const machine& m, turned_path* t) {
    t->system = m.system();
    if (t->how == turn::folder_renamed) {
        t->held = m.pair.root / "system.moved";
        t->other = t->system;
        return true;
    }
    const fs::path first = m.pair.base.path / "first";
    t->held = first / "system";
    t->other = m.pair.base.path / "second" / "system";
    if (!MoveFileExW(m.pair.root.wstring().c_str(), first.wstring().c_str(), 0)) return false;
    t->root_link.emplace(first, m.pair.root, true);
    return t->root_link->made;
}

void make_turn(turned_path* t) {
    if (t->tried) return;
    t->tried = true;
    if (t->how == turn::folder_renamed &&
        !MoveFileExW(t->system.wstring().c_str(), t->held.wstring().c_str(), 0)) {
        t->error = GetLastError();
        return;
    }
    fs::create_directories(t->other / "korlam.nlm.lock");
    scratch::write_file(t->other / "korlam.nlm", module_bytes(V500));
    if (t->how == turn::link_retargeted) t->root_link->lead_to(t->other.parent_path());
    t->turned = contents(t->system / "korlam.nlm") == module_bytes(V500);
}

void turn_then_name(void* context, int attempt, char* token, size_t size) {
    make_turn(static_cast<turned_path*>(context));
    fixed_token(context, attempt, token, size);
}

void turn_now(void* context) {
    make_turn(static_cast<turned_path*>(context));
}

void no_step(void*) {}

// Wine keeps an open file by its Unix path: once its folder is renamed, nothing
// renames or deletes it through its handle.
bool wine_loses_track(turn how) {
    return how == turn::folder_renamed && under_wine();
}

TEST(HostileFolder, APathTurnedToAnotherFolderMidwayIsNeverFollowed) {
    const struct {
        const char* name;
        turn how;
        bool before_the_copy;  // else between the copy and the swap
    } cases[] = {
        {"folder_renamed_before_the_copy", turn::folder_renamed, true},
        {"folder_renamed_before_the_swap", turn::folder_renamed, false},
        {"link_retargeted_before_the_copy", turn::link_retargeted, true},
        {"link_retargeted_before_the_swap", turn::link_retargeted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const machine m(module_bytes(V427));
        turned_path t(c.how);
        if (!prepare_turn(m, &t)) continue;  // no link to a folder could be made here
        const vcheck::replace_seams seams{c.before_the_copy ? turn_then_name : fixed_token,
                                          c.before_the_copy ? no_step : turn_now, &t};
        const vcheck::replace_report report = m.replace(&seams);
        ASSERT_TRUE(t.tried);
        // Windows may refuse to rename a folder in which a file is open: then nothing turned.
        if (t.error != 0 && !under_wine()) continue;
        ASSERT_TRUE(t.turned) << "the path does not lead to the other folder: " << t.error;
        // The other folder as it was put there.
        EXPECT_EQ(names_in(t.other), (std::vector<std::string>{"korlam.nlm", "korlam.nlm.lock"}));
        EXPECT_TRUE(contents(t.other / "korlam.nlm") == module_bytes(V500))
            << "the other folder's module was replaced";
        EXPECT_TRUE(fs::is_directory(t.other / "korlam.nlm.lock"));
        EXPECT_EQ(contents(m.victim), VICTIM);
        // Read again and locked in the folder held: still older there, and the lock its own.
        EXPECT_EQ(report.recheck.result, 1);
        EXPECT_EQ(report.lock, lock_state::held);
        const fs::path held = t.held / "korlam.nlm";
        if (wine_loses_track(c.how) && report.step != replace_step::replaced) {
            EXPECT_TRUE(vcheck::replace_failed(report.step));
            EXPECT_TRUE(contents(held) == module_bytes(V427)) << "the held module is not as it was";
            continue;
        }
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_TRUE(contents(held) == m.shipped) << "the held module is not the one shipped";
        EXPECT_EQ(names_in(t.held), std::vector<std::string>{"korlam.nlm"});
    }
}

TEST(HostileFolder, TheSweepStaysInTheFolderHeld) {
    // A killed run's copy in each folder: only the held one's is removed.
    for (const turn how : {turn::folder_renamed, turn::link_retargeted}) {
        SCOPED_TRACE(how == turn::folder_renamed ? "folder renamed" : "link retargeted");
        const machine m(module_bytes(V427));
        turned_path t(how);
        if (!prepare_turn(m, &t)) continue;  // no link to a folder could be made here
        const module_in_folder in(m.module());
        ASSERT_NE(in.folder.value, -1);
        write_stale(m, m.at(STALE));
        make_turn(&t);
        ASSERT_TRUE(t.turned) << "the path does not lead to the other folder: " << t.error;
        write_stale(m, t.other / STALE);
        const int32_t removed = vcheck::remove_stale_copies(in.folder);
        EXPECT_TRUE(fs::exists(t.other / STALE));
        if (wine_loses_track(how)) continue;
        EXPECT_EQ(removed, 1);
        EXPECT_FALSE(fs::exists(t.held / STALE));
    }
}

}  // namespace
