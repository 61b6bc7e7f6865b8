// v_check on real files: results, order of opens, bounds and odd arguments.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <string>

#include "check/check.h"
#include "scratch.h"
#include "vcheck.h"

#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using scratch::module_record;
using scratch::version_record;

namespace {

using scratch::M;
constexpr auto ABSENT = std::nullopt;

struct file_case {
    const char* name;
    std::optional<std::string> module;   // content, or ABSENT
    std::optional<std::string> version;  // content, or ABSENT
    int32_t expected;
};

void PrintTo(const file_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string r427 = module_record(4, 2, 7) + "t";
const std::string r4100 = module_record(4, 10, 0) + "t";
const std::string r428 = module_record(4, 2, 8) + "t";
const std::string r000 = module_record(0, 0, 0) + "t";
const std::string rneg = module_record(0x80000000u, 0, 0) + "t";

const file_case file_cases[] = {
    {"module_absent", ABSENT, version_record(4, 2, 7), 1},
    {"both_absent", ABSENT, ABSENT, 1},
    {"unversioned_module_version_absent", "MZ no record here", ABSENT, -1},
    {"versioned_module_version_absent", r427, ABSENT, -1},
    {"unversioned_module", "MZ no record here", version_record(4, 2, 7), 1},
    {"empty_module", "", version_record(4, 2, 7), 1},
    {"version_file_without_marker", r427, "::4::2::7", -1},
    {"empty_version_file", r427, "", -1},
    {"older", r427, version_record(4, 3, 0), 1},
    {"equal", r427, version_record(4, 2, 7), 0},
    {"numbers_not_text", r4100, version_record(4, 9, 99), -1},
    {"newer_revision", r428, version_record(4, 2, 7), -1},
    {"older_revision", r427, version_record(4, 2, 8), 1},
    {"newer_major", r427, version_record(3, 99, 99), -1},
    {"negative_installed_is_smaller", rneg, version_record(0, 0, 0), 1},
    {"negative_wanted_is_smaller", r000, version_record(-1, 0, 0), -1},
    {"marker_alone_at_end", r000, M, -1},
    {"missing_fields_equal_zero", r000, M + " 0", 0},
};

class CheckFiles : public testing::TestWithParam<file_case> {};

TEST_P(CheckFiles, AnswersAndClosesEverything) {
    const file_case& c = GetParam();
    scratch::install_pair pair;
    if (c.module) scratch::write_file(pair.module_file(), *c.module);
    if (c.version) scratch::write_file(pair.version_file(), *c.version);
    const long open_before = scratch::open_file_count();
    EXPECT_EQ(pair.check(), c.expected);
    EXPECT_EQ(scratch::open_file_count(), open_before);
    EXPECT_FALSE(c.module && scratch::held_open(pair.module_file()));
    EXPECT_FALSE(c.version && scratch::held_open(pair.version_file()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckFiles, testing::ValuesIn(file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckHead, OnlyTheFirst2048BytesCount) {
    scratch::install_pair pair;
    scratch::write_file(pair.version_file(), M + "::4::2::7");
    const auto module_at = [&](size_t offset) {
        scratch::write_file(pair.module_file(),
                            std::string(offset, 'x') + module_record(4, 2, 7) + "tail");
        return pair.check();
    };
    EXPECT_EQ(module_at(2048 - 20), 0);  // record ends on the last byte read
    EXPECT_EQ(module_at(2048 - 19), 1);  // fields cut by the head
    EXPECT_EQ(module_at(2048 - 8), 1);   // marker ends on the last byte read
    EXPECT_EQ(module_at(5000), 1);
}

TEST(CheckHead, VersionTextEndsWithTheHead) {
    scratch::install_pair pair;
    const auto check = [&](const std::string& installed, size_t offset, const std::string& text) {
        pair.write(installed + "t", std::string(offset, ' ') + M + text);
        return pair.check();
    };
    // "::4::2::7" ends on the last byte read; the 9 after it is not seen.
    EXPECT_EQ(check(module_record(4, 2, 7), 2048 - 17, "::4::2::79"), 0);
    EXPECT_EQ(check(module_record(4, 2, 0), 2048 - 16, "::4::2::79"), 0);
    // One byte after the marker: found, with no fields in the head.
    EXPECT_EQ(check(module_record(0, 0, 0), 2048 - 9, "::4::2::7"), 0);
    EXPECT_EQ(check(module_record(0, 0, 0), 2048 - 8, "::4::2::7"), -1);
}

TEST(CheckPaths, PrefixIsJoinedWithoutSeparator) {
    scratch::folder base;
    scratch::write_file(base.path / "pre_system" / "korlam.nlm", module_record(1, 0, 0) + "t");
    scratch::write_file(base.path / "ver_korlam.ver", M + "::1::0::0");
    const std::string dir = scratch::prefix(base.path);
    EXPECT_EQ(v_check((dir + "pre_").c_str(), (dir + "ver_").c_str()), 0);
    EXPECT_EQ(v_check((dir + "pre").c_str(), (dir + "ver_").c_str()), 1);
}

TEST(CheckPaths, NullPrefixIsAnUnopenableFile) {
    scratch::install_pair pair;
    pair.write(module_record(1, 0, 0) + "t", M + "::1::0::0");
    const std::string root = pair.root_prefix();
    const std::string version_dir = pair.version_dir_prefix();
    EXPECT_EQ(v_check(nullptr, version_dir.c_str()), 1);
    EXPECT_EQ(v_check(root.c_str(), nullptr), -1);
    EXPECT_EQ(v_check(nullptr, nullptr), 1);
}

// The same folder named by a prefix of exactly length characters, padded
// with repeated separators, which every platform reads as one.
std::string padded_prefix(const scratch::fs::path& dir, size_t length) {
    std::string prefix = scratch::prefix(dir);
    const char separator = prefix.back();
    if (prefix.size() <= length) prefix.append(length - prefix.size(), separator);
    return prefix;
}

TEST(CheckPaths, OverlongPrefixIsAnUnopenableFile) {
    scratch::install_pair pair;
    pair.write(module_record(1, 0, 0) + "t", M + "::1::0::0");
    const std::string version_dir = pair.version_dir_prefix();
    const std::string root = pair.root_prefix();
    EXPECT_EQ(v_check(padded_prefix(pair.root, 495).c_str(), version_dir.c_str()), 1);
    EXPECT_EQ(v_check(root.c_str(), padded_prefix(pair.version_dir, 502).c_str()), -1);
    EXPECT_EQ(v_check(std::string(100000, 'a').c_str(), version_dir.c_str()), 1);
    EXPECT_EQ(v_check(padded_prefix(pair.root, 494).c_str(), version_dir.c_str()), 0);
    EXPECT_EQ(v_check(root.c_str(), padded_prefix(pair.version_dir, 501).c_str()), 0);
}

// Each case answers one way for an unopenable file and the other way for an
// empty one, so a folder read as an empty file cannot pass.
TEST(CheckPaths, FolderInPlaceOfAFileIsUnopenable) {
    scratch::install_pair pair;
    scratch::fs::create_directories(pair.module_file());
    EXPECT_EQ(pair.check(), 1) << "an empty module with no version file would keep (-1)";
    scratch::fs::remove(pair.module_file());
    scratch::write_file(pair.module_file(), "no record");
    scratch::fs::create_directories(pair.version_file());
    EXPECT_EQ(pair.check(), -1) << "an empty version file after no record would install (1)";
}

TEST(CheckPaths, EmptyPrefixNamesTheCurrentFolder) {
    scratch::install_pair pair;
    scratch::write_file(pair.root / "korlam.ver", M + "::4::2::7");
    scratch::write_file(pair.module_file(), module_record(4, 2, 7) + "t");
    const scratch::fs::path saved = scratch::fs::current_path();
    scratch::fs::current_path(pair.root);
    // Equal only when both files are found: 1 or -1 if either is not.
    const int32_t result = v_check("", "");
    scratch::fs::current_path(saved);
    EXPECT_EQ(result, 0);
}

TEST(CheckReport, PathsThatCannotBeComposedAreEmpty) {
    const std::string too_long(600, 'a');
    const char* const prefixes[][2] = {
        {nullptr, nullptr}, {too_long.c_str(), nullptr}, {nullptr, too_long.c_str()}};
    for (const auto& p : prefixes) {
        vcheck::check_report report;
        memset(&report, 'x', sizeof report);
        vcheck::run_check(p[0], p[1], &report);
        // The prefixes checked are the caller's own, even when refused.
        EXPECT_EQ(report.module_root, p[0]);
        EXPECT_EQ(report.version_dir, p[1]);
        EXPECT_EQ(report.result, 1);
        EXPECT_STREQ(report.module_path, "");
        EXPECT_STREQ(report.version_path, "");
    }
    vcheck::check_report report;
    memset(&report, 'x', sizeof report);
    vcheck::run_check("root/", too_long.c_str(), &report);
    EXPECT_STREQ(report.version_path, "");
    EXPECT_EQ(std::string(report.module_path).substr(0, 5), "root/");
}

#ifndef _WIN32
TEST(CheckPosix, FifoInPlaceOfAFileNeitherHangsNorCounts) {
    scratch::install_pair pair;
    scratch::write_file(pair.version_file(), M + "::1::0::0");
    ASSERT_EQ(mkfifo(pair.module_file().c_str(), 0600), 0);
    EXPECT_EQ(pair.check(), 1);
    scratch::fs::remove(pair.module_file());
    scratch::write_file(pair.module_file(), module_record(1, 0, 0) + "t");
    scratch::fs::remove(pair.version_file());
    ASSERT_EQ(mkfifo(pair.version_file().c_str(), 0600), 0);
    EXPECT_EQ(pair.check(), -1);
}

// The opens and closes of a call, in order: "m" the module, "v" the version
// file, "+" an open and "-" a close.
std::string open_close_trace(const scratch::install_pair& pair) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const uint32_t mask = IN_OPEN | IN_CLOSE;
    const int m = inotify_add_watch(watch, pair.module_file().c_str(), mask);
    inotify_add_watch(watch, pair.version_file().c_str(), mask);
    pair.check();
    std::string trace;
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        trace += event->wd == m ? "m" : "v";
        trace += (event->mask & IN_OPEN) ? "+" : "-";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    close(watch);
    return trace;
}

TEST(CheckPosix, OpensBothThenClosesVersionFileFirst) {
    scratch::install_pair pair;
    pair.write("no record", M + "::1::0::0");
    EXPECT_EQ(open_close_trace(pair), "m+v+v-m-");
}

TEST(CheckPosix, VersionFileNeverOpenedWithoutModule) {
    scratch::install_pair pair;
    scratch::write_file(pair.version_file(), M + "::1::0::0");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, pair.version_file().c_str(), IN_OPEN);
    EXPECT_EQ(pair.check(), 1);
    char buffer[4096];
    EXPECT_LE(read(watch, buffer, sizeof buffer), 0);
    close(watch);
}
#endif

}  // namespace

namespace {

// The header's version is the project's, as the build and the packages give it.
TEST(Header, VersionIsTheProjects) {
    EXPECT_STREQ(VCHECK_VERSION, VCHECK_PROJECT_VERSION);
    const std::string parts = std::to_string(VCHECK_VERSION_MAJOR) + "." +
                              std::to_string(VCHECK_VERSION_MINOR) + "." +
                              std::to_string(VCHECK_VERSION_PATCH);
    EXPECT_EQ(parts, VCHECK_PROJECT_VERSION);
}

}  // namespace
