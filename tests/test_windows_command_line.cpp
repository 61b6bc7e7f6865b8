// vcheck.exe --install started as the InstallShield kit starts it: through
// CreateProcessW with each path quoted and a folder's final backslash
// doubled, in folders that hold the hosts' syntax.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "scratch.h"
#include "windows_paths.h"

namespace {

using windows_paths::write_wide;

std::wstring beside_this_program(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// The exit status of the program run with that command line, or -1.
long run_command_line(const std::wstring& program, std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(status);
}

std::string contents(const std::wstring& file) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "(none)";
    std::string bytes(1 << 20, '\0');
    DWORD read = 0;
    ReadFile(handle, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(handle);
    bytes.resize(read);
    return bytes;
}

const wchar_t SYNTAX[] = L" (x86) C# it's, a; [x] {y} = 100% !&^` \U00010348";

std::string shipped_module() {
    return "MZ " + scratch::module_bytes({4, 3, 0}) + std::string(5000, 'z');
}

// As the kit builds it: "--install -- \"" + file + "\" \"" + root + "\\\" \"" + media + "\\\"".
std::wstring kit_command_line(const std::wstring& program, const std::wstring& source,
                              const windows_paths::wide_pair& pair) {
    return L"\"" + program + L"\" --install -- \"" + source + L"\" \"" + pair.root + L"\\\" \"" +
           pair.version_dir + L"\\\"";
}

TEST(InstallShieldCommandLine, QuotedFoldersWithADoubledFinalBackslashReachTheProgram) {
    const windows_paths::wide_pair pair(std::wstring(L"Korlam") + SYNTAX,
                                        std::wstring(L"Media") + SYNTAX);
    const std::string shipped = shipped_module();
    const std::wstring source = pair.version_dir + L"korlam.nlm";
    write_wide(source, shipped);
    write_wide(pair.version_file(), scratch::version_record(4, 3, 0));
    write_wide(pair.module_file(), scratch::module_bytes({4, 2, 7}));
    const std::wstring program = beside_this_program(L"vcheck.exe");
    const std::wstring command_line = kit_command_line(program, source, pair);
    EXPECT_EQ(run_command_line(program, command_line), 10);
    EXPECT_EQ(contents(pair.module_file()), shipped);
    EXPECT_EQ(run_command_line(program, command_line), 0);
}

// The statuses the kit stops on (13) and takes as installed (10) beyond an
// older module: broken media and a mismatched pair, and a torn equal module.
TEST(InstallShieldCommandLine, BrokenMediaAndAMismatchedPairGive13AndATornModule10) {
    const std::string shipped = shipped_module();
    const std::string older = scratch::module_bytes({4, 2, 7});
    struct media_case {
        const char* name;
        std::string installed;
        const std::string* version;  // nullptr: no version file
        long status;
        std::string after;
    };
    const std::string named = scratch::version_record(4, 3, 0);
    const std::string other = scratch::version_record(4, 3, 1);
    const media_case cases[] = {
        {"no version file", older, nullptr, 13, older},
        {"a mismatched pair", older, &other, 13, older},
        {"a torn equal module", shipped.substr(0, shipped.size() - 1000), &named, 10, shipped},
    };
    const std::wstring program = beside_this_program(L"vcheck.exe");
    for (const media_case& c : cases) {
        SCOPED_TRACE(c.name);
        const windows_paths::wide_pair pair(std::wstring(L"Korlam") + SYNTAX,
                                            std::wstring(L"Media") + SYNTAX);
        const std::wstring source = pair.version_dir + L"korlam.nlm";
        write_wide(source, shipped);
        if (c.version) write_wide(pair.version_file(), *c.version);
        write_wide(pair.module_file(), c.installed);
        EXPECT_EQ(run_command_line(program, kit_command_line(program, source, pair)), c.status);
        EXPECT_EQ(contents(pair.module_file()), c.after);
    }
}

}  // namespace
