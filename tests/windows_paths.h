// Windows test helpers: wide paths of chosen lengths, and the DLLs' checks.
#ifndef VCHECK_TESTS_WINDOWS_PATHS_H
#define VCHECK_TESTS_WINDOWS_PATHS_H

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "scratch.h"

namespace windows_paths {

constexpr wchar_t E_ACUTE = L'\u00e9';

// The DLL's own v_check, as an installer reaches it, so that these cases
// test what ships and not only the code linked into this program.
typedef int32_t(__stdcall* v_check_fn)(const char*, const char*);

typedef int32_t(__stdcall* v_check_w_fn)(const wchar_t*, const wchar_t*);

template <typename Fn>
Fn dll_function(const wchar_t* dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(dll), name)));
}

inline int32_t dll_check(const char* module_root, const char* version_dir) {
    static const v_check_fn fn = dll_function<v_check_fn>(L"vcheck.dll", "v_check");
    return fn ? fn(module_root, version_dir) : 99;
}

// vcheckw.dll's v_check_w, as a Unicode installer reaches it.
inline int32_t dll_check_w(const wchar_t* module_root, const wchar_t* version_dir) {
    static const v_check_w_fn fn = dll_function<v_check_w_fn>(L"vcheckw.dll", "v_check_w");
    return fn ? fn(module_root, version_dir) : 99;
}

#if defined(__i386__)
// Calls fn(a, b) by hand as a __stdcall caller does, and measures how far the
// stack pointer moved across the call: 0 when the callee popped its arguments.
template <typename Char>
int32_t call_measuring_stack(int32_t(__stdcall* fn)(const Char*, const Char*), const Char* a,
                             const Char* b, int32_t* moved) {
    struct {
        int32_t(__stdcall* fn)(const Char*, const Char*);
        const Char* a;
        const Char* b;
        int32_t result;
        int32_t moved;
    } call = {fn, a, b, 0, 0};
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "pushl 8(%%edi)\n\t"
        "pushl 4(%%edi)\n\t"
        "call *(%%edi)\n\t"
        "movl %%eax, 12(%%edi)\n\t"
        "movl %%esp, %%eax\n\t"
        "subl %%esi, %%eax\n\t"
        "movl %%eax, 16(%%edi)\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "D"(&call)
        : "eax", "ecx", "edx", "esi", "memory", "cc");
    *moved = call.moved;
    return call.result;
}
#endif

// Spelling of a wide path in a code page, or "" when it has none there.
inline std::string narrow(const std::wstring& wide, UINT code_page = CP_ACP) {
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr,
                                         0, nullptr, &lossy);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &out[0], size, nullptr,
                        &lossy);
    if (lossy || size == 0) return "";
    out.pop_back();
    return out;
}

inline std::wstring verbatim(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

// What a limit counts: v_check's bytes of the ANSI code page, or v_check_w's
// UTF-16 units.
enum class count_in { ansi_bytes, utf16_units };

inline size_t length_in(const std::wstring& text, count_in unit) {
    return unit == count_in::ansi_bytes ? narrow(text).size() : text.size();
}

// A folder below base (which ends with '\') whose name, with its trailing
// separator, is exactly length long, as unit counts; made on disk.
inline std::wstring deep_folder(const std::wstring& base, wchar_t first, size_t length,
                                count_in unit = count_in::ansi_bytes) {
    std::wstring dir = base;
    size_t remaining = length - length_in(base, unit);
    while (remaining > 0) {
        size_t take = remaining > 201 ? 201 : remaining;
        // Never leave a single byte, which could not hold a name and a separator.
        if (remaining - take == 1) --take;
        std::wstring name(take - 1, L'd');
        name[0] = first;
        dir += name + L"\\";
        remaining -= length_in(name, unit) + 1;
        CreateDirectoryW(verbatim(dir).c_str(), nullptr);
    }
    return dir;
}

inline void write_wide(const std::wstring& file, const std::string& bytes) {
    const HANDLE handle = CreateFileW(verbatim(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
    ASSERT_EQ(written, bytes.size());
}

// A module root and a version folder below a scratch folder, each ending
// with a backslash, named as given or made exactly as long as asked.
struct wide_pair {
    scratch::folder base;
    std::wstring top = base.path.wstring() + L"\\";
    std::wstring root;
    std::wstring version_dir;
    wide_pair(const std::wstring& root_name, const std::wstring& version_dir_name)
        : root(top + root_name + L"\\"), version_dir(top + version_dir_name + L"\\") {
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW(version_dir.c_str(), nullptr);
        CreateDirectoryW((root + L"system").c_str(), nullptr);
    }
    // Lengths in bytes of the ANSI code page, with each name's first letter.
    wide_pair(size_t root_length, size_t version_dir_length, wchar_t first = L'd') {
        CreateDirectoryW(verbatim(top + L"server").c_str(), nullptr);
        CreateDirectoryW(verbatim(top + L"update").c_str(), nullptr);
        root = deep_folder(top + L"server\\", first, root_length);
        version_dir = deep_folder(top + L"update\\", first, version_dir_length);
        CreateDirectoryW(verbatim(root + L"system").c_str(), nullptr);
    }
    std::wstring module_file() const { return root + L"system\\korlam.nlm"; }
    std::wstring version_file() const { return version_dir + L"korlam.ver"; }
    void write(const std::string& module, const std::string& version) const {
        write_wide(module_file(), module);
        write_wide(version_file(), version);
    }
    void write_versions(const vcheck::version_triple& installed,
                        const vcheck::version_triple& wanted) const {
        write(scratch::module_bytes(installed), scratch::version_record(wanted));
    }
    // Through vcheck.dll, the folders spelled in the ANSI code page.
    int32_t check() const { return dll_check(narrow(root).c_str(), narrow(version_dir).c_str()); }
};

// Another program's open handle on a file, with the access and sharing it
// asked for, until it goes.
struct held_file {
    HANDLE handle;
    held_file(const std::wstring& file, DWORD access, DWORD share)
        : handle(CreateFileW(verbatim(file).c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~held_file() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;
};

}  // namespace windows_paths

#endif
