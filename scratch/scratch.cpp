#include "scratch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include "check/version_record.h"
#include "vcheck.h"

namespace scratch {

namespace {

unsigned long process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

folder::folder() {
    static std::atomic<unsigned> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path = fs::temp_directory_path() / ("vcheck-" + std::to_string(process_id()) + "-" +
                                        std::to_string(stamp) + "-" + std::to_string(serial++));
    if (!fs::create_directories(path)) throw std::runtime_error("scratch folder exists");
}

#ifdef _WIN32
// Removes a tree by verbatim paths, which reach folders past MAX_PATH.
void remove_tree(const std::wstring& dir) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((L"\\\\?\\" + dir + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(dir + L"\\" + name);
            else
                DeleteFileW((L"\\\\?\\" + dir + L"\\" + name).c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW((L"\\\\?\\" + dir).c_str());
}
#endif

folder::~folder() {
#ifdef _WIN32
    remove_tree(fs::absolute(path).make_preferred().wstring());
#else
    std::error_code ignored;
    fs::remove_all(path, ignored);
#endif
}

void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string big_module(const vcheck::version_triple& v) {
    std::string bytes = "MZ " + module_bytes(v);
    for (size_t i = 0; bytes.size() < 100001; ++i) bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

std::string prefix(const fs::path& dir) {
    return (dir / "").string();
}

std::string module_record(uint32_t major, uint32_t minor, uint32_t revision) {
    std::string bytes = vcheck::VERSION_MARKER;
    for (uint32_t field : {major, minor, revision}) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((field >> shift) & 0xffu);
    }
    return bytes;
}

std::string version_record(int32_t major, int32_t minor, int32_t revision) {
    const std::string sep = vcheck::FIELD_SEPARATOR;
    return vcheck::VERSION_MARKER + (" major" + sep) + std::to_string(major) + " minor" + sep +
           std::to_string(minor) + " revision" + sep + std::to_string(revision);
}

std::string version_record(const vcheck::version_triple& wanted) {
    return version_record(wanted.major, wanted.minor, wanted.revision);
}

std::string module_bytes(const vcheck::version_triple& installed) {
    // A byte after the record, as in a real module.
    return module_record(static_cast<uint32_t>(installed.major),
                         static_cast<uint32_t>(installed.minor),
                         static_cast<uint32_t>(installed.revision)) +
           "t";
}

install_pair::install_pair() {
    fs::create_directories(root / "system");
    fs::create_directories(version_dir);
}

void install_pair::write(const std::string& module, const std::string& version) const {
    write_file(module_file(), module);
    write_file(version_file(), version);
}

void install_pair::write_versions(const vcheck::version_triple& installed,
                                  const vcheck::version_triple& wanted) const {
    write(module_bytes(installed), version_record(wanted));
}

int32_t install_pair::check() const {
    return v_check(root_prefix().c_str(), version_dir_prefix().c_str());
}

long open_file_count() {
#ifdef _WIN32
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<long>(count) : -1;
#else
    // readdir allocates nothing per entry, so fuzzers can count on every run.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    long count = 0;
    while (readdir(fds)) ++count;
    closedir(fds);
    return count;
#endif
}

bool held_open(const fs::path& file) {
#ifdef _WIN32
    // An exclusive open fails while any other handle is open on the file; a
    // verbatim path reaches it whatever its length.
    const std::wstring verbatim = L"\\\\?\\" + fs::absolute(file).make_preferred().wstring();
    const HANDLE handle = CreateFileW(verbatim.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(handle);
    return false;
#else
    std::error_code error;
    const fs::path target = fs::canonical(file, error);
    for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code unreadable;
        if (fs::read_symlink(it->path(), unreadable) == target) return true;
    }
    return false;
#endif
}

}  // namespace scratch
