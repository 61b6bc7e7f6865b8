// Test scaffolding: a scratch folder and the bytes of version records.
#ifndef VCHECK_SCRATCH_SCRATCH_H
#define VCHECK_SCRATCH_SCRATCH_H

#include <stdint.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/version_record.h"

namespace scratch {

namespace fs = std::filesystem;

// A path as the replace and the hosts take it: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using native_string = std::wstring;
inline native_string native(const fs::path& path) {
    return path.wstring();
}
#else
using native_string = std::string;
inline native_string native(const fs::path& path) {
    return path.string();
}
#endif

// A fresh folder under the temporary folder, removed with everything in it.
struct folder {
    folder();
    ~folder();
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;
    fs::path path;
};

void write_file(const fs::path& file, const std::string& bytes);

// A file's bytes, or none when it cannot be opened.
std::optional<std::string> contents(const fs::path& file);

// The names in a folder, sorted; none when it is not there.
std::vector<std::string> names_in(const fs::path& folder);

#ifdef _WIN32
// Removes an absolute folder and all below it, whatever the length of a path.
void remove_tree(const std::wstring& dir);
#endif

// The folder as a prefix: its path followed by one separator.
std::string prefix(const fs::path& dir);

// The marker, for records written out in test tables.
inline const std::string M = vcheck::VERSION_MARKER;

// The binary module record: the marker and three little-endian fields.
std::string module_record(uint32_t major, uint32_t minor, uint32_t revision);

// The text record of a version file with the three numbers alone, as
// version files made before 1.6.0 hold it: "VeRsIoN# major::4 minor::2 revision::7".
std::string version_record(int32_t major, int32_t minor, int32_t revision);

std::string version_record(const vcheck::version_triple& wanted);

// A module file's bytes: installed's record and a byte after it.
std::string module_bytes(const vcheck::version_triple& installed);

// A module of that version longer than the replace's copy block, and not a
// multiple of it, so that a copy crosses every block boundary.
std::string big_module(const vcheck::version_triple& v);

// A module root and a version folder below one scratch folder, with the
// module file and the version file written when their content is given.
struct install_pair {
    folder base;
    fs::path root = base.path / "server";
    fs::path version_dir = base.path / "update";
    install_pair();
    fs::path module_file() const { return root / "system" / "korlam.nlm"; }
    fs::path version_file() const { return version_dir / "korlam.ver"; }
    std::string root_prefix() const { return prefix(root); }
    std::string version_dir_prefix() const { return prefix(version_dir); }
    // Writes both files: the module's bytes and the version file's.
    void write(const std::string& module, const std::string& version) const;
    // A module holding installed's record, and a version file naming wanted.
    void write_versions(const vcheck::version_triple& installed,
                        const vcheck::version_triple& wanted) const;
    int32_t check() const;
};

// Open file descriptors or handles of this process, or -1 where unknown.
long open_file_count();

// Whether anything in this process still holds the file open.
bool held_open(const fs::path& file);

}  // namespace scratch

#endif
