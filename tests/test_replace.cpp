// The module replaced whole or not at all: outcomes, the faults the replace
// must survive, and what it leaves in the module's folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "replace.h"
#include "scratch.h"

#ifdef _WIN32
#include <windows.h>

#include "windows_paths.h"
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using scratch::big_module;
using scratch::contents;
using scratch::module_bytes;
using scratch::version_record;
using vcheck::path_char;
using vcheck::replace_step;
using path_string = std::basic_string<path_char>;

constexpr vcheck::version_triple V427{4, 2, 7}, V430{4, 3, 0}, V431{4, 3, 1}, V500{5, 0, 0};

path_string native(const fs::path& path) {
#ifdef _WIN32
    return path.wstring();
#else
    return path.string();
#endif
}

path_string folder_prefix(const fs::path& path) {
    return native(path) + static_cast<path_char>(fs::path::preferred_separator);
}

// The names in a folder, sorted; none when it is not there.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A machine: the installed module (or none), and a version folder holding the module
// file to install and the version file.
struct machine {
    scratch::install_pair pair;
    fs::path source = pair.version_dir / "korlam.nlm";

    machine(const std::optional<std::string>& installed, const std::string& shipped,
            const vcheck::version_triple& wanted) {
        if (installed) scratch::write_file(pair.module_file(), *installed);
        scratch::write_file(source, shipped);
        scratch::write_file(pair.version_file(), version_record(wanted));
    }
    fs::path system() const { return pair.root / "system"; }
    vcheck::replace_report replace(const vcheck::replace_seams* seams = nullptr) const {
        vcheck::replace_report report;
        const path_string file = native(source), root = folder_prefix(pair.root),
                          version_dir = folder_prefix(pair.version_dir);
        if (seams)
            vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), *seams,
                                   &report);
        else
            vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report);
        return report;
    }
};

struct outcome_case {
    const char* name;
    std::optional<std::string> installed;
    std::string shipped;
    replace_step step;
    bool replaced;  // the module is the shipped one afterwards
};

void PrintTo(const outcome_case& c, std::ostream* os) {
    *os << c.name;
}

const outcome_case outcome_cases[] = {
    {"older_replaced", module_bytes(V427), big_module(V430), replace_step::replaced, true},
    {"unversioned_replaced", std::string("MZ no record"), big_module(V430), replace_step::replaced,
     true},
    {"equal_kept", module_bytes(V430), big_module(V430), replace_step::not_needed, false},
    {"newer_kept", module_bytes(V500), big_module(V430), replace_step::not_needed, false},
    {"small_module_replaced", module_bytes(V427), module_bytes(V430), replace_step::replaced, true},
    {"module_file_without_record", module_bytes(V427), std::string(5000, 'x'),
     replace_step::source_no_record, false},
    {"module_file_of_another_version", module_bytes(V427), big_module(V431),
     replace_step::source_mismatch, false},
    {"module_file_record_past_the_head", module_bytes(V427),
     std::string(2048, 'x') + big_module(V430), replace_step::source_no_record, false},
    // An equal module held to the module file, read whole.
    {"equal_whole_kept", big_module(V430), big_module(V430), replace_step::not_needed, false},
    {"equal_torn_replaced", big_module(V430).substr(0, 40000), big_module(V430),
     replace_step::replaced, true},
    {"equal_torn_with_zeros_replaced",
     big_module(V430).substr(0, 40000) + std::string(big_module(V430).size() - 40000, '\0'),
     big_module(V430), replace_step::replaced, true},
    {"equal_rebuilt_kept", big_module(V430) + "!", big_module(V430), replace_step::not_needed,
     false},
    {"mismatched_pair_over_newer", module_bytes(V500), big_module(V431),
     replace_step::source_mismatch, false},
    {"mismatched_pair_over_equal", module_bytes(V430), big_module(V431),
     replace_step::source_mismatch, false},
};

class Outcomes : public testing::TestWithParam<outcome_case> {};

TEST_P(Outcomes, LeaveTheModuleWholeAndNoCopyBehind) {
    const outcome_case& c = GetParam();
    const machine m(c.installed, c.shipped, V430);
    const vcheck::replace_report report = m.replace();
    EXPECT_EQ(report.step, c.step);
    EXPECT_EQ(contents(m.pair.module_file()), c.replaced ? c.shipped : c.installed);
    EXPECT_EQ(names_in(m.system()), std::vector<std::string>{"korlam.nlm"});
    EXPECT_FALSE(scratch::held_open(m.pair.module_file()));
    EXPECT_FALSE(scratch::held_open(m.source));
}

INSTANTIATE_TEST_SUITE_P(Replace, Outcomes, testing::ValuesIn(outcome_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Replace, InstallMakesTheModulesFolderOnAFreshMachine) {
    const machine m(std::nullopt, big_module(V430), V430);
    fs::remove_all(m.system());
    vcheck::replace_report report;
    const path_string file = native(m.source), root = folder_prefix(m.pair.root / "a" / "b"),
                      version_dir = folder_prefix(m.pair.version_dir);
    vcheck::install_module(file.c_str(), root.c_str(), version_dir.c_str(), &report);
    EXPECT_EQ(report.step, replace_step::replaced);
    EXPECT_EQ(contents(m.pair.root / "a" / "b" / "system" / "korlam.nlm"), big_module(V430));
}

TEST(Replace, AMissingFolderIsAFailureThatLeavesNothing) {
    // replace_module, unlike install_module, makes no folder.
    const machine m(std::nullopt, big_module(V430), V430);
    fs::remove_all(m.system());
    const vcheck::replace_report report = m.replace();
    EXPECT_EQ(report.step, replace_step::temp_unmade);
    EXPECT_NE(report.error, 0u);
    EXPECT_FALSE(fs::exists(m.system()));
}

TEST(Replace, ARootTooLongIsRefusedAsTheCheckRefusesIt) {
    const machine m(std::nullopt, big_module(V430), V430);
    const path_string root(vcheck::PATH_CAPACITY, static_cast<path_char>('r'));
    const path_string file = native(m.source), version_dir = folder_prefix(m.pair.version_dir);
    vcheck::replace_report report;
    vcheck::install_module(file.c_str(), root.c_str(), version_dir.c_str(), &report);
    EXPECT_EQ(report.step, replace_step::root_refused);
}

TEST(Replace, NoVersionFileMeansNothingToHoldTheModuleFileTo) {
    // The check answers 1 for a missing module before it opens the version file.
    const machine m(std::nullopt, big_module(V430), V430);
    fs::remove(m.pair.version_file());
    EXPECT_EQ(m.replace().step, replace_step::version_unopenable);
    EXPECT_EQ(names_in(m.system()), std::vector<std::string>{});
}

TEST(Replace, BrokenMediaIsAFailureOnEveryServer) {
    const std::string utf16("\xff\xfeV\0e\0R\0", 8);
    struct media {
        const char* name;
        std::optional<std::string> version_file;
        replace_step step;
    };
    const media broken[] = {{"no_version_file", std::nullopt, replace_step::version_unopenable},
                            {"no_record", std::string("major::4"), replace_step::no_wanted_version},
                            {"utf16", utf16, replace_step::no_wanted_version}};
    const std::optional<std::string> servers[] = {std::nullopt, module_bytes(V427),
                                                  module_bytes(V430), module_bytes(V500)};
    for (const media& b : broken) {
        for (const auto& installed : servers) {
            SCOPED_TRACE(std::string(b.name) + (installed ? " over " + *installed : " fresh"));
            const machine m(installed, big_module(V430), V430);
            if (b.version_file)
                scratch::write_file(m.pair.version_file(), *b.version_file);
            else
                fs::remove(m.pair.version_file());
            const vcheck::replace_report report = m.replace();
            EXPECT_EQ(report.step, b.step);
            EXPECT_TRUE(vcheck::replace_failed(report.step));
            EXPECT_EQ(contents(m.pair.module_file()), installed);
        }
    }
}

TEST(Replace, APlanDecidesAndWritesNothing) {
    const std::string shipped = big_module(V430);
    struct plan {
        const char* name;
        std::optional<std::string> installed;
        bool due;
        replace_step step;
    };
    const plan plans[] = {
        {"fresh", std::nullopt, true, replace_step::not_needed},
        {"older", module_bytes(V427), true, replace_step::not_needed},
        {"torn", shipped.substr(0, 50000), true, replace_step::not_needed},
        {"whole", shipped, false, replace_step::not_needed},
        {"rebuilt", shipped + "!", false, replace_step::not_needed},
        {"newer", module_bytes(V500), false, replace_step::not_needed},
    };
    for (const plan& p : plans) {
        SCOPED_TRACE(p.name);
        const machine m(p.installed, shipped, V430);
        if (!p.installed) fs::remove_all(m.system());
        vcheck::replace_report report;
        const path_string file = native(m.source), root = folder_prefix(m.pair.root),
                          version_dir = folder_prefix(m.pair.version_dir);
        vcheck::plan_replace(file.c_str(), root.c_str(), version_dir.c_str(), &report);
        EXPECT_EQ(report.due, p.due);
        EXPECT_EQ(report.step, p.step);
        EXPECT_EQ(contents(m.pair.module_file()), p.installed);
        EXPECT_EQ(fs::exists(m.system()), p.installed.has_value());
    }
}

// Seams: the temporary names to try, and the module placed just before the swap.
struct seam_plan {
    std::vector<std::string> tokens;
    std::optional<std::string> placed;
    fs::path module;
};

void planned_token(void* context, int attempt, char* token, size_t size) {
    const auto& tokens = static_cast<seam_plan*>(context)->tokens;
    const std::string& t = tokens[std::min(static_cast<size_t>(attempt), tokens.size() - 1)];
    snprintf(token, size, "%s", t.c_str());
}

void place_module(void* context) {
    const seam_plan* plan = static_cast<seam_plan*>(context);
    if (plan->placed) scratch::write_file(plan->module, *plan->placed);
}

TEST(Replace, AModuleEqualOrNewerPlacedMeanwhileIsKept) {
    for (const auto& placed : {module_bytes(V430), module_bytes(V500)}) {
        const machine m(module_bytes(V427), big_module(V430), V430);
        seam_plan plan{{"race"}, placed, m.pair.module_file()};
        const vcheck::replace_seams seams{planned_token, place_module, &plan};
        const vcheck::replace_report report = m.replace(&seams);
        EXPECT_EQ(report.step, replace_step::overtaken);
        EXPECT_EQ(contents(m.pair.module_file()), placed);
        EXPECT_EQ(names_in(m.system()), std::vector<std::string>{"korlam.nlm"});
    }
}

TEST(Replace, AnOlderModulePlacedMeanwhileIsStillReplaced) {
    const machine m(module_bytes(V427), big_module(V430), V430);
    seam_plan plan{{"race"}, "MZ unversioned", m.pair.module_file()};
    const vcheck::replace_seams seams{planned_token, place_module, &plan};
    EXPECT_EQ(m.replace(&seams).step, replace_step::replaced);
    EXPECT_EQ(contents(m.pair.module_file()), big_module(V430));
}

TEST(Replace, AFileAtTheTemporaryNameIsNeverWrittenThrough) {
    const machine m(module_bytes(V427), big_module(V430), V430);
    const fs::path planted = m.system() / "korlam.nlm.planted.tmp";
    scratch::write_file(planted, "the planter's");
    seam_plan plan{{"planted", "free"}, std::nullopt, {}};
    const vcheck::replace_seams seams{planned_token, place_module, &plan};
    const vcheck::replace_report report = m.replace(&seams);
    EXPECT_EQ(report.step, replace_step::replaced);
    EXPECT_EQ(contents(planted), "the planter's");
    EXPECT_EQ(contents(m.pair.module_file()), big_module(V430));
    EXPECT_EQ(names_in(m.system()),
              (std::vector<std::string>{"korlam.nlm", "korlam.nlm.planted.tmp"}));
}

TEST(Replace, NamesThatAllStandGiveUpAndLeaveTheModule) {
    const machine m(module_bytes(V427), big_module(V430), V430);
    scratch::write_file(m.system() / "korlam.nlm.planted.tmp", "the planter's");
    seam_plan plan{{"planted"}, std::nullopt, {}};
    const vcheck::replace_seams seams{planned_token, place_module, &plan};
    const vcheck::replace_report report = m.replace(&seams);
    EXPECT_EQ(report.step, replace_step::temp_unmade);
    EXPECT_EQ(contents(m.pair.module_file()), module_bytes(V427));
    EXPECT_EQ(report.temp_path[0], 0);
}

#ifndef _WIN32
TEST(Replace, ALinkAtTheTemporaryNameIsNeverFollowed) {
    const machine m(module_bytes(V427), big_module(V430), V430);
    const fs::path outside = m.pair.base.path / "outside";
    scratch::write_file(outside, "the planter's");
    fs::create_symlink(outside, m.system() / "korlam.nlm.link.tmp");
    fs::create_symlink(m.pair.base.path / "dangling", m.system() / "korlam.nlm.dangling.tmp");
    seam_plan plan{{"link", "dangling", "free"}, std::nullopt, {}};
    const vcheck::replace_seams seams{planned_token, place_module, &plan};
    EXPECT_EQ(m.replace(&seams).step, replace_step::replaced);
    EXPECT_EQ(contents(outside), "the planter's");
    EXPECT_FALSE(fs::exists(m.pair.base.path / "dangling"));
    EXPECT_EQ(contents(m.pair.module_file()), big_module(V430));
}

// A seam that acts just before the swap: a file of another's put at the copy's name.
struct hostile_plan {
    const char* token;
    fs::path system;
    fs::path copy() const { return system / ("korlam.nlm." + std::string(token) + ".tmp"); }
};

void hostile_token(void* context, int, char* token, size_t size) {
    snprintf(token, size, "%s", static_cast<hostile_plan*>(context)->token);
}

void replace_the_copy(void* context) {
    const auto* plan = static_cast<hostile_plan*>(context);
    const fs::path other = plan->copy().string() + ".other";
    scratch::write_file(other, "the planter's bytes");
    fs::rename(other, plan->copy());
}

TEST(Replace, ACopyReplacedBeforeTheSwapIsNeverInstalled) {
    const machine m(module_bytes(V427), big_module(V430), V430);
    hostile_plan plan{"race", m.system()};
    const vcheck::replace_seams seams{hostile_token, replace_the_copy, &plan};
    const vcheck::replace_report report = m.replace(&seams);
    EXPECT_EQ(report.step, replace_step::copy_replaced);
    EXPECT_FALSE(report.copy_left);
    EXPECT_EQ(contents(m.pair.module_file()), module_bytes(V427));
    EXPECT_EQ(contents(plan.copy()), "the planter's bytes");
}

TEST(Replace, WhatStandsAtTheModulesNameUnopenedIsNeverTakenForNoModule) {
    struct {
        const char* name;
        void (*plant)(const fs::path& module, const fs::path& elsewhere);
    } const cases[] = {
        {"folder", [](const fs::path& module, const fs::path&) { fs::create_directory(module); }},
        {"dangling_link",
         [](const fs::path& module, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "gone", module);
         }},
        {"named_pipe",
         [](const fs::path& module, const fs::path&) { mkfifo(module.c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const machine m(std::nullopt, big_module(V430), V430);
        c.plant(m.pair.module_file(), m.pair.base.path);
        const vcheck::replace_report report = m.replace();
        EXPECT_EQ(report.step, replace_step::module_not_file);
        EXPECT_EQ(names_in(m.system()), std::vector<std::string>{"korlam.nlm"});
        EXPECT_FALSE(fs::is_regular_file(m.pair.module_file()));
    }
}

TEST(Replace, AReadOnlyFolderLeavesTheModule) {
    // Root writes through permissions: a read-only mount stops everyone.
    const machine m(module_bytes(V427), big_module(V430), V430);
    const std::string system = m.system().string();
    if (mount(system.c_str(), system.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, system.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        umount(system.c_str());
        GTEST_SKIP() << "a read-only bind mount needs root: " << strerror(errno);
    }
    const vcheck::replace_report report = m.replace();
    umount(system.c_str());
    EXPECT_EQ(report.step, replace_step::temp_unmade);
    EXPECT_EQ(report.error, static_cast<vcheck::system_error>(EROFS));
    EXPECT_EQ(contents(m.pair.module_file()), module_bytes(V427));
    EXPECT_EQ(names_in(m.system()), std::vector<std::string>{"korlam.nlm"});
}
#else
TEST(Replace, AReaderThatSharesReadingOnlyKeepsTheModule) {
    const machine m(module_bytes(V427), big_module(V430), V430);
    const HANDLE reader = CreateFileW(m.pair.module_file().wstring().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const vcheck::replace_report report = m.replace();
    CloseHandle(reader);
    // The reader is waited for two seconds, then the module is reported held.
    EXPECT_EQ(report.step, replace_step::module_held);
    EXPECT_NE(report.error, 0u);
    EXPECT_EQ(contents(m.pair.module_file()), module_bytes(V427));
    EXPECT_EQ(names_in(m.system()), std::vector<std::string>{"korlam.nlm"});
}

TEST(Replace, FoldersAtTheChecksLimitsTakeTheCopyPastMaxPath) {
    // A 494-unit root makes a 511-unit module path and a longer temporary
    // name; a fresh machine's folders are made past MAX_PATH too.
    for (const bool fresh : {false, true}) {
        const windows_paths::wide_pair pair(494, 501);
        const std::wstring source = pair.version_dir + L"korlam.nlm";
        windows_paths::write_wide(source, big_module(V430));
        windows_paths::write_wide(pair.version_file(), version_record(V430));
        if (fresh)
            RemoveDirectoryW(windows_paths::verbatim(pair.root + L"system").c_str());
        else
            windows_paths::write_wide(pair.module_file(), module_bytes(V427));
        vcheck::replace_report report;
        vcheck::install_module(source.c_str(), pair.root.c_str(), pair.version_dir.c_str(),
                               &report);
        EXPECT_EQ(report.step, replace_step::replaced) << fresh;
        EXPECT_EQ(contents(windows_paths::verbatim(pair.module_file())), big_module(V430)) << fresh;
        WIN32_FIND_DATAW found;
        const HANDLE search =
            FindFirstFileW(windows_paths::verbatim(pair.root + L"system\\*.tmp").c_str(), &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a copy left behind";
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
    }
}

DWORD WINAPI close_soon(void* handle) {
    Sleep(300);
    CloseHandle(static_cast<HANDLE>(handle));
    return 0;
}

TEST(Replace, AReaderThatClosesSoonIsWaitedFor) {
    const machine m(module_bytes(V427), big_module(V430), V430);
    const HANDLE reader = CreateFileW(m.pair.module_file().wstring().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Closed from another thread a little after the swap is first tried.
    const HANDLE closer = CreateThread(nullptr, 0, close_soon, reader, 0, nullptr);
    const vcheck::replace_report report = m.replace();
    WaitForSingleObject(closer, INFINITE);
    CloseHandle(closer);
    EXPECT_EQ(report.step, replace_step::replaced);
    EXPECT_EQ(contents(m.pair.module_file()), big_module(V430));
}
#endif

}  // namespace
