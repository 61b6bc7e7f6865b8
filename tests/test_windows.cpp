// What only Windows shows: the DLLs through the loader, and pipes in place of files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "file/file_read.h"
#include "scratch.h"
#include "vcheck.h"
#include "windows_paths.h"

namespace {

using windows_paths::v_check_fn;
using windows_paths::v_check_w_fn;

// Holds the DLL for one scope. Functions taken from it may be called only while the object lives,
// since the destructor may unload their code.
struct loaded_dll {
    HMODULE module;
    // A failed load leaves module null; the caller has to check it before asking for functions.
    explicit loaded_dll(const char* name) : module(LoadLibraryA(name)) {}
    ~loaded_dll() {
        if (module) FreeLibrary(module);
    }
    template <typename Fn>
    Fn function(const char* name) const {
        // Going through void* keeps compilers from warning about a cast between unlike function
        // types. A name that is not exported gives null, which the test for the other DLL's
        // function relies on.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

// Loads a DLL, takes its function by name, checks that the other DLL's
// function is not exported beside it, and calls it on an equal pair.
template <typename Fn, typename Other, typename Text>
void expect_loaded_and_answering(const char* dll_name, const char* name, const char* other,
                                 const Text& root, const Text& version_dir, const Text& absent) {
    SCOPED_TRACE(dll_name);
    loaded_dll dll(dll_name);
    // An ASSERT returns from this helper only, so when one DLL fails to load the caller still goes
    // on to the other.
    ASSERT_NE(dll.module, nullptr) << "LoadLibraryA failed: " << GetLastError();
    const auto fn = dll.function<Fn>(name);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(dll.function<Other>(other), nullptr) << "one export per DLL";
    EXPECT_EQ(fn(root.c_str(), version_dir.c_str()), 0);
    // A root that does not exist answers 1 against a version directory that is good.
    EXPECT_EQ(fn(absent.c_str(), version_dir.c_str()), 1);
#if defined(__i386__)
    // Starts at -1 so that the 0 expected below has to be written by the call. On 32-bit x86 a
    // mismatch in who pops the arguments would shift the caller's stack pointer.
    int32_t moved = -1;
    EXPECT_EQ(windows_paths::call_measuring_stack(fn, root.c_str(), version_dir.c_str(), &moved), 0);
    EXPECT_EQ(moved, 0) << "the callee must pop its own two arguments";
#endif
}

TEST(WindowsDll, EachDllLoadsAndAnswersThroughGetProcAddress) {
    scratch::install_pair pair;
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    expect_loaded_and_answering<v_check_fn, v_check_w_fn>("vcheck.dll", "v_check", "v_check_w",
                                                          pair.root_prefix(), pair.version_dir_prefix(),
                                                          std::string("Z:\\no\\such\\place\\"));
    // The wide paths get their closing backslash here, because file names are put straight after
    // the text given. The temporaries last until the call returns, so the c_str() pointers taken
    // inside stay good.
    expect_loaded_and_answering<v_check_w_fn, v_check_fn>(
        "vcheckw.dll", "v_check_w", "v_check", pair.root.wstring() + L"\\",
        pair.version_dir.wstring() + L"\\", std::wstring(L"Z:\\no\\such\\place\\"));
}

TEST(WindowsFiles, PipeInPlaceOfAFileNeitherHangsNorCounts) {
    scratch::install_pair pair;
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    // The process id keeps test programs running side by side off each other's pipes. The name
    // ends in "-" and not in a backslash; the file names are simply added to it.
    const std::string pipes = "\\\\.\\pipe\\vcheck-" + std::to_string(GetCurrentProcessId()) + "-";
    const auto serve = [](const std::string& name) {
        return CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4,
                                4096, 4096, 0, nullptr);
    };
    // A server that never writes: a read from it would wait for ever.
    const HANDLE module_pipe = serve(pipes + "system\\korlam.nlm");
    ASSERT_NE(module_pipe, INVALID_HANDLE_VALUE) << GetLastError();
    // The version directory is good and only the module is a pipe, so this is the same 1 as for an
    // absent root.
    EXPECT_EQ(v_check(pipes.c_str(), pair.version_dir_prefix().c_str()), 1);
    const HANDLE version_pipe = serve(pipes + "korlam.ver");
    ASSERT_NE(version_pipe, INVALID_HANDLE_VALUE) << GetLastError();
    // Now the module is a real file and the version file is the pipe, which gives -1.
    EXPECT_EQ(v_check(pair.root_prefix().c_str(), pipes.c_str()), -1);
    CloseHandle(module_pipe);
    CloseHandle(version_pipe);
}

// Opens a pipe through the file layer, then asks the pipe's server what
// became of that client: ERROR_NO_DATA when it came and was closed again.
DWORD pipe_client_after_open(const std::string& name, bool* opened) {
    // One instance only, so the client asked about below can only be the one opened here. A client
    // may connect as soon as the pipe exists, before the server calls ConnectNamedPipe.
    const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    // Leaves *opened unwritten; the caller starts it at true, so its check for false fails as
    // well.
    if (server == INVALID_HANDLE_VALUE) return GetLastError();
    vcheck::file_handle file{};
    *opened = vcheck::open_existing_file(name.c_str(), &file);
    // With the server overlapped, ConnectNamedPipe gives ERROR_IO_PENDING if no client came,
    // ERROR_PIPE_CONNECTED if one is still there and ERROR_NO_DATA if it has gone.
    OVERLAPPED connect{};
    connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Overlapped, so that it cannot wait for a client that never came.
    const DWORD state = ConnectNamedPipe(server, &connect) ? ERROR_SUCCESS : GetLastError();
    // A connect still pending refers to the OVERLAPPED on this stack and to its event, so it is
    // cancelled before either goes away. The error code was saved first because these calls may
    // change it.
    CancelIo(server);
    CloseHandle(connect.hEvent);
    CloseHandle(server);
    // Closed only after the server has been asked: closing it earlier would give ERROR_NO_DATA
    // even for a pipe that had been accepted.
    if (*opened) vcheck::close_file(file);
    return state;
}

TEST(WindowsFiles, ARefusedPipeIsClosedAndNotOpened) {
    bool opened = true;
    const std::string name = "\\\\.\\pipe\\vcheck-refused-" + std::to_string(GetCurrentProcessId());
    EXPECT_EQ(pipe_client_after_open(name, &opened), static_cast<DWORD>(ERROR_NO_DATA))
        << "ERROR_PIPE_CONNECTED: the client's handle was left open";
    EXPECT_FALSE(opened);
}

std::string version_string(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    // The language and code page are part of the key, so a string stored under another pair reads
    // as "(none)".
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        return "(none)";
    // value points into info, so the text is copied out before it is returned.
    return std::string(value);
}

TEST(WindowsDll, VersionResourceCarriesTheProjectVersion) {
    for (const char* dll : {"vcheck.dll", "vcheckw.dll"}) {
        SCOPED_TRACE(dll);
        const DWORD size = GetFileVersionInfoSizeA(dll, nullptr);
        ASSERT_GT(size, 0u) << GetLastError();
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(dll, 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // fixed points into info and is good only as long as that vector is.
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        // Each version number takes 16 bits: for 4.2.7 the MS word is 0x00040002 and the high half
        // of LS is 7.
        EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), VCHECK_VERSION_MAJOR);
        EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), VCHECK_VERSION_MINOR);
        EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), VCHECK_VERSION_PATCH);
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(version_string(info, "FileVersion"), VCHECK_VERSION);
        EXPECT_EQ(version_string(info, "ProductVersion"), VCHECK_VERSION);
        // Differs between the two DLLs, so a resource shared by both would fail for one of them.
        EXPECT_EQ(version_string(info, "OriginalFilename"), dll);
        EXPECT_NE(version_string(info, "FileDescription"), "(none)");
    }
}

}  // namespace
