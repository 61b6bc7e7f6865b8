// The module replaced whole or not at all: outcomes, the faults the replace
// must survive, and what it leaves in the module's folder.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "replace/replace.h"
#include "replace_words.h"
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
using path_string = scratch::native_string;

constexpr vcheck::version_triple V427{4, 2, 7}, V430{4, 3, 0}, V431{4, 3, 1}, V500{5, 0, 0};
constexpr vcheck::replace_job INSTALL = vcheck::replace_job::install;
constexpr vcheck::replace_job DRY_RUN = vcheck::replace_job::dry_run;

using scratch::native;

// The root and version folder are passed as prefixes that end in a separator, so a file name can
// be put straight after them.
path_string folder_prefix(const fs::path& path) {
    return native(path) + static_cast<path_char>(fs::path::preferred_separator);
}

using scratch::names_in;

// A machine: the installed module (or none), and a version folder holding the module
// file to install and the version file.
struct machine {
    // Must stay declared before source, whose initialiser reads it: members are initialised in
    // order of declaration.
    scratch::install_pair pair;
    fs::path source = pair.version_dir / "korlam.nlm";

    machine(const std::optional<std::string>& installed, const std::string& shipped,
            const vcheck::version_triple& wanted) {
        if (installed) scratch::write_file(pair.module_file(), *installed);
        scratch::write_file(source, shipped);
        scratch::write_file(pair.version_file(), version_record(wanted));
    }
    fs::path system() const { return pair.root / "system"; }
    // The media's check, as a host makes it before it feeds the module file's bytes.
    bool check_media(vcheck::replace_report* report) const {
        const path_string file = native(source), root = folder_prefix(pair.root),
                          version_dir = folder_prefix(pair.version_dir);
        return vcheck::check_media(file.c_str(), root.c_str(), version_dir.c_str(), report);
    }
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
    // When false, the module must equal the installed bytes.
    bool replaced;  // the module is the shipped one afterwards
};

// gtest finds this by argument-dependent lookup and prints the row's name in a failure instead of
// the struct's raw bytes.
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
    // The exact listing catches a temporary copy left behind, even when the step and the module
    // are right.
    EXPECT_EQ(names_in(m.system()), std::vector<std::string>{"korlam.nlm"});
    // Neither file may still be open once the call has returned, whether it replaced the module or
    // refused to.
    EXPECT_FALSE(scratch::held_open(m.pair.module_file()));
    EXPECT_FALSE(scratch::held_open(m.source));
}

// gtest allows only letters, digits and underscores in these names and needs them unique, so new
// rows must be named accordingly.
INSTANTIATE_TEST_SUITE_P(Replace, Outcomes, testing::ValuesIn(outcome_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Replace, InstallMakesTheModulesFolderOnAFreshMachine) {
    const machine m(std::nullopt, big_module(V430), V430);
    fs::remove_all(m.system());
    vcheck::replace_report report;
    const path_string file = native(m.source), root = folder_prefix(m.pair.root / "a" / "b"),
                      version_dir = folder_prefix(m.pair.version_dir);
    vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report, INSTALL);
    EXPECT_EQ(report.step, replace_step::replaced);
    EXPECT_EQ(contents(m.pair.root / "a" / "b" / "system" / "korlam.nlm"), big_module(V430));
}

TEST(Replace, AMissingFolderIsAFailureThatLeavesNothing) {
    // A replace, unlike an install, makes no folder.
    const machine m(std::nullopt, big_module(V430), V430);
    fs::remove_all(m.system());
    const vcheck::replace_report report = m.replace();
    EXPECT_EQ(report.step, replace_step::folder_unopened);
    EXPECT_NE(report.error, 0u);
    // Said of the folder, not of a temporary file that was never tried.
    char line[words::REPLACE_ANSWER_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("error: cannot open the folder of ", 0), 0u) << line;
    EXPECT_FALSE(fs::exists(m.system()));
}

TEST(Replace, ARootTooLongIsRefusedAsTheCheckRefusesIt) {
    const machine m(std::nullopt, big_module(V430), V430);
    const path_string root(vcheck::PATH_CAPACITY, static_cast<path_char>('r'));
    const path_string file = native(m.source), version_dir = folder_prefix(m.pair.version_dir);
    vcheck::replace_report report;
    vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report, INSTALL);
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

// Over a fresh server the replace opens the version file itself, and says
// why it did not open rather than that none stands there.
TEST(Replace, AVersionFileThatIsAFolderIsSaidToBeOne) {
    const machine m(std::nullopt, big_module(V430), V430);
    fs::remove(m.pair.version_file());
    fs::create_directory(m.pair.version_file());
    const vcheck::replace_report report = m.replace();
    EXPECT_EQ(report.step, replace_step::version_unopenable);
    EXPECT_EQ(report.unopened_as, vcheck::open_fault::folder);
    EXPECT_EQ(report.error, 0u);
    char line[words::REPLACE_ANSWER_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    EXPECT_NE(strstr(line, ("the media is broken: cannot open the version file " +
                            m.pair.version_file().string() + ": a folder, not a file")
                               .c_str()),
              nullptr)
        << line;
}

#ifndef _WIN32
// A link at the module's folder, to a folder that holds a module and
// copy-named files or to none (a link that loops), is never followed: every
// job and a host's check stop at it, and nothing is written or deleted.
TEST(Replace, ALinkAtTheModulesFolderIsNeverFollowed) {
    const std::string copy_named = "korlam.nlm.0123456789abcdef.tmp";
    for (const bool loops : {false, true}) {
        for (const int job : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::string(loops ? "loop " : "elsewhere ") + std::to_string(job));
            const machine m(std::nullopt, big_module(V430), V430);
            const fs::path elsewhere = m.pair.base.path / "elsewhere";
            scratch::write_file(elsewhere / "korlam.nlm", module_bytes(V427));
            scratch::write_file(elsewhere / copy_named, "a stranger's");
            fs::remove_all(m.system());
            fs::create_directory_symlink(loops ? fs::path("system") : elsewhere, m.system());
            const path_string file = native(m.source), root = folder_prefix(m.pair.root),
                              version_dir = folder_prefix(m.pair.version_dir);
            vcheck::replace_report report;
            if (job == 3)
                EXPECT_FALSE(
                    vcheck::check_media(file.c_str(), root.c_str(), version_dir.c_str(), &report));
            else
                vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report,
                                       static_cast<vcheck::replace_job>(job));
            EXPECT_EQ(report.step, replace_step::folder_is_link);
            EXPECT_EQ(report.error, static_cast<vcheck::system_error>(ELOOP));
            EXPECT_FALSE(report.to_replace);
            EXPECT_TRUE(vcheck::replace_failed(report.step));
            EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"korlam.nlm", copy_named}));
            EXPECT_EQ(contents(elsewhere / "korlam.nlm"), module_bytes(V427));
            EXPECT_TRUE(fs::is_symlink(m.system()));
            char line[words::REPLACE_ANSWER_CAPACITY];
            words::replace_answer(report, line, sizeof line);
            EXPECT_NE(strstr(line, ("error: the module's folder " + m.system().string() +
                                    " is a link, which an install never follows")
                                       .c_str()),
                      nullptr)
                << line;
        }
    }
}
#endif

TEST(Replace, APlanDecidesAndWritesNothing) {
    const std::string shipped = big_module(V430);
    // Whatever is to be replaced, a plan stops at not_needed: it writes nothing.
    struct plan {
        const char* name;
        bool to_replace;
        std::optional<std::string> installed;
    };
    const plan plans[] = {
        {"fresh", true, std::nullopt},   {"older", true, module_bytes(V427)},
        {"torn", true, shipped.substr(0, 50000)}, {"whole", false, shipped},
        {"rebuilt", false, shipped + "!"}, {"newer", false, module_bytes(V500)},
    };
    for (const plan& p : plans) {
        SCOPED_TRACE(p.name);
        const machine m(p.installed, shipped, V430);
        if (!p.installed) fs::remove_all(m.system());
        vcheck::replace_report report;
        const path_string file = native(m.source), root = folder_prefix(m.pair.root),
                          version_dir = folder_prefix(m.pair.version_dir);
        vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report, DRY_RUN);
        EXPECT_EQ(report.to_replace, p.to_replace);
        EXPECT_EQ(report.step, replace_step::not_needed);
        // A plan's outcome: to be installed where to be replaced, else kept as the check says.
        const int32_t answer = vcheck::outcome_answer(report.outcome);
        EXPECT_EQ(answer, p.to_replace ? 1 : p.installed == module_bytes(V500) ? -1 : 0);
        EXPECT_EQ(contents(m.pair.module_file()), p.installed);
        EXPECT_EQ(fs::exists(m.system()), p.installed.has_value());
    }
}

// The first count bytes of shipped fed in pieces of 7000 after the media's
// check, as a host feeds a cabinet, whole or not; what the feed came to.
vcheck::feed_end feed_pieces(vcheck::replace_report* fed, const std::string& shipped,
                             size_t count, bool whole) {
    vcheck::shipped_feed feed;
    vcheck::start_feed(*fed, &feed);
    const auto* bytes = reinterpret_cast<const unsigned char*>(shipped.data());
    for (size_t at = 0; at < count; at += 7000)
        vcheck::feed_bytes(&feed, bytes + at,
                           static_cast<uint32_t>(std::min<size_t>(7000, count - at)));
    return vcheck::end_feed(&feed, whole, whole, static_cast<int64_t>(shipped.size()), fed);
}

// A host that reads the module file its own way (the MSI action) feeds its
// bytes in pieces: it meets the outcome a dry run gives, and writes nothing.
TEST(Replace, AHostsFeedComesToTheOutcomeOfTheDryRun) {
    const std::string shipped = big_module(V430);
    const std::optional<std::string> states[] = {
        std::nullopt,  module_bytes(V427), shipped.substr(0, 50000), shipped, shipped + "!",
        module_bytes(V500)};
    for (const std::optional<std::string>& installed : states) {
        SCOPED_TRACE(installed ? installed->size() : 0);
        const machine m(installed, shipped, V430);
        const path_string file = native(m.source), root = folder_prefix(m.pair.root),
                          version_dir = folder_prefix(m.pair.version_dir);
        vcheck::replace_report planned, fed;
        vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &planned, DRY_RUN);
        ASSERT_TRUE(m.check_media(&fed));
        // Until the feed ends, no answer: a host that read it now would stop.
        EXPECT_EQ(fed.outcome, vcheck::replace_outcome::failed);
        ASSERT_EQ(feed_pieces(&fed, shipped, shipped.size(), true), vcheck::feed_end::compared);
        EXPECT_EQ(fed.to_replace, planned.to_replace);
        EXPECT_EQ(fed.outcome, planned.outcome);
        EXPECT_EQ(contents(m.pair.module_file()), installed);
    }
}

// A host reads no more of its media than the feed wants: the head alone
// where nothing is compared, every byte where an equal module is.
TEST(Replace, AHostsFeedWantsTheHeadAloneWhereNothingIsCompared) {
    const std::string shipped = big_module(V430);
    const auto* bytes = reinterpret_cast<const unsigned char*>(shipped.data());
    for (const std::string& installed : {module_bytes(V427), shipped}) {
        const bool equal = installed == shipped;
        SCOPED_TRACE(equal ? "equal" : "older");
        const machine m(installed, shipped, V430);
        vcheck::replace_report fed;
        ASSERT_TRUE(m.check_media(&fed));
        vcheck::shipped_feed feed;
        vcheck::start_feed(fed, &feed);
        EXPECT_TRUE(vcheck::feed_bytes(&feed, bytes, vcheck::HEAD_SIZE - 1));
        EXPECT_EQ(vcheck::feed_bytes(&feed, bytes + vcheck::HEAD_SIZE - 1, 1), equal);
        vcheck::end_feed(&feed, false, false, static_cast<int64_t>(shipped.size()), &fed);
    }
}

// Media that stop giving bytes part-way: a shorter equal module than the
// version file's size is torn by that size alone, and the words say so.
TEST(Replace, AHostsFeedCutShortTellsATornModuleByTheVersionFilesSize) {
    const std::string shipped = big_module(V430);
    const machine m(shipped.substr(0, 50000), shipped, V430);
    scratch::write_file(m.pair.version_file(),
                        version_record(V430) + " size::" + std::to_string(shipped.size()));
    vcheck::replace_report fed;
    ASSERT_TRUE(m.check_media(&fed));
    // The package names the module's size; its bytes stopped after 4096.
    ASSERT_EQ(feed_pieces(&fed, shipped, 4096, false), vcheck::feed_end::compared);
    EXPECT_EQ(fed.compared.verdict, vcheck::module_verdict::torn);
    EXPECT_EQ(fed.outcome, vcheck::replace_outcome::installed);
    char line[words::REPLACE_ANSWER_CAPACITY];
    words::replace_answer(fed, line, sizeof line);
    const std::string expected = "; torn: its 50000 bytes are fewer than the " +
                                 std::to_string(shipped.size()) + " that " +
                                 m.pair.version_file().string() + " gives";
    EXPECT_NE(strstr(line, expected.c_str()), nullptr) << line;
}

// With no file at the module's name, the copy keeps a new file's defaults,
// whatever its caller's memory held.
TEST(Replace, NothingStandingGivesTheCopyANewFilesDefaults) {
    scratch::folder dir;
    const path_string path = native(dir.path / "korlam.nlm");
    vcheck::module_folder folder{-1, path.c_str(),
                                 path.size() - native(fs::path("korlam.nlm")).size()};
    vcheck::system_error error = 0;
    ASSERT_TRUE(vcheck::open_module_folder(path.c_str(), &folder, &error));
    vcheck::module_permissions permissions;
    memset(&permissions, 1, sizeof permissions);
    EXPECT_TRUE(vcheck::take_standing_permissions(folder, &permissions, &error));
    EXPECT_FALSE(permissions.taken);
    EXPECT_FALSE(permissions.distrusted);
    vcheck::close_module_folder(folder);
}

// A feed whose head is of another version than the version file's stops
// the host, whatever stands on the server.
TEST(Replace, AHostsFeedOfAMismatchedModuleFileStops) {
    const std::string shipped = big_module(V431);
    for (const std::string& installed :
         {module_bytes(V427), big_module(V430), module_bytes(V500)}) {
        const machine m(installed, shipped, V430);
        vcheck::replace_report fed;
        ASSERT_TRUE(m.check_media(&fed));
        EXPECT_EQ(feed_pieces(&fed, shipped, shipped.size(), true), vcheck::feed_end::stopped);
        EXPECT_EQ(fed.step, replace_step::source_mismatch);
        EXPECT_EQ(fed.outcome, vcheck::replace_outcome::failed);
        EXPECT_EQ(contents(m.pair.module_file()), installed);
    }
}

// Seams: the temporary names to try, and the module placed just before the swap.
struct seam_plan {
    std::vector<std::string> tokens;
    std::optional<std::string> placed;
    fs::path module;
    bool removed = false;  // the module deleted instead
};

void planned_token(void* context, int attempt, char* token, size_t size) {
    const auto& tokens = static_cast<seam_plan*>(context)->tokens;
    // Clamps the attempt to the last token: with {"planted", "free"}, attempt 0 gives planted, and
    // attempts 1, 2 and later give free. An empty list would make size() - 1 wrap round and the
    // index run out of bounds.
    const std::string& t = tokens[std::min(static_cast<size_t>(attempt), tokens.size() - 1)];
    snprintf(token, size, "%s", t.c_str());
}

void place_module(void* context) {
    const seam_plan* plan = static_cast<seam_plan*>(context);
    if (plan->removed) fs::remove(plan->module);
    if (plan->placed) scratch::write_file(plan->module, *plan->placed);
}

// Kept, and told as the second look's answer, which stands, not the first's install.
TEST(Replace, AModuleEqualOrNewerPlacedMeanwhileIsKept) {
    const struct {
        std::string placed;
        vcheck::replace_outcome outcome;
    } cases[] = {{module_bytes(V430), vcheck::replace_outcome::equal},
                 {module_bytes(V500), vcheck::replace_outcome::keep}};
    for (const auto& [placed, outcome] : cases) {
        const machine m(module_bytes(V427), big_module(V430), V430);
        seam_plan plan{{"race"}, placed, m.pair.module_file()};
        const vcheck::replace_seams seams{planned_token, place_module, &plan};
        const vcheck::replace_report report = m.replace(&seams);
        EXPECT_EQ(report.step, replace_step::overtaken);
        EXPECT_EQ(report.outcome, outcome);
        // The report tells of the look that stands, not of the first one's install.
        EXPECT_EQ(report.check.result, vcheck::outcome_answer(outcome));
        EXPECT_EQ(report.check.decided_by, vcheck::check_step::compared);
        EXPECT_TRUE(report.check.installed_read);
        EXPECT_EQ(report.check.installed.major, outcome == vcheck::replace_outcome::keep ? 5 : 4);
        EXPECT_EQ(contents(m.pair.module_file()), placed);
        EXPECT_EQ(names_in(m.system()), std::vector<std::string>{"korlam.nlm"});
    }
}

TEST(Replace, AnOlderOrNoModulePlacedMeanwhileIsStillReplaced) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "unversioned");
        const machine m(module_bytes(V427), big_module(V430), V430);
        seam_plan plan{{"race"}, std::nullopt, m.pair.module_file(), removed};
        if (!removed) plan.placed = "MZ unversioned";
        const vcheck::replace_seams seams{planned_token, place_module, &plan};
        const vcheck::replace_report report = m.replace(&seams);
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_EQ(report.outcome, vcheck::replace_outcome::installed);
        EXPECT_EQ(contents(m.pair.module_file()), big_module(V430));
    }
}

TEST(Replace, AFileAtTheTemporaryNameIsNeverWrittenThrough) {
    const machine m(module_bytes(V427), big_module(V430), V430);
    // The temporary name is korlam.nlm, the token and tmp, joined by dots, so the token planted
    // leads to this very file. The copy must be created only where nothing stands, and the taken
    // name must send the replace on to the token free.
    const fs::path planted = m.system() / "korlam.nlm.planted.tmp";
    scratch::write_file(planted, "the planter's");
    seam_plan plan{{"planted", "free"}, std::nullopt, {}};
    const vcheck::replace_seams seams{planned_token, place_module, &plan};
    const vcheck::replace_report report = m.replace(&seams);
    EXPECT_EQ(report.step, replace_step::replaced);
    // The file was neither written to nor removed in the clean-up, since the replace did not make
    // it.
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

// The attempts at a name that a replace asked a token for, in order.
struct name_plan {
    std::vector<int> asked;
};

void numbered_token(void* context, int attempt, char* token, size_t size) {
    auto* plan = static_cast<name_plan*>(context);
    plan->asked.push_back(attempt);
    snprintf(token, size, "n%d", attempt);
}

void no_pause(void*) {}

TEST(Replace, SixteenNamesAreTriedTheFirstAmongThem) {
    const struct {
        const char* name;
        int planted;  // the first attempts whose names stand
        replace_step step;
        int asked;
    } cases[] = {
        {"first_free", 0, replace_step::replaced, 1},
        {"the_sixteenth_free", 15, replace_step::replaced, 16},
        {"all_sixteen_taken", 16, replace_step::temp_unmade, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const machine m(module_bytes(V427), big_module(V430), V430);
        name_plan plan;
        std::vector<std::string> expected_names{"korlam.nlm"};
        for (int i = 0; i < c.planted; ++i) {
            const std::string planted = "korlam.nlm.n" + std::to_string(i) + ".tmp";
            scratch::write_file(m.system() / planted, "the planter's");
            expected_names.push_back(planted);
        }
        std::sort(expected_names.begin(), expected_names.end());
        const vcheck::replace_seams seams{numbered_token, no_pause, &plan};
        const vcheck::replace_report report = m.replace(&seams);
        EXPECT_EQ(report.step, c.step);
        std::vector<int> attempts(static_cast<size_t>(c.asked));
        for (int i = 0; i < c.asked; ++i) attempts[static_cast<size_t>(i)] = i;
        EXPECT_EQ(plan.asked, attempts);
        EXPECT_EQ(contents(m.pair.module_file()),
                  c.step == replace_step::replaced ? big_module(V430) : module_bytes(V427));
        EXPECT_EQ(names_in(m.system()), expected_names);
    }
}

// ".<token>.tmp" and its end fit TEMP_SUFFIX_CAPACITY: 18 characters of
// token do, 19 do not, and a name cut to fit is never made.
void long_token(void* context, int, char* token, size_t size) {
    snprintf(token, size, "%s", static_cast<const std::string*>(context)->c_str());
}

TEST(Replace, ATokenTooLongForTheSuffixMakesNoCopy) {
    for (const size_t length : {size_t{18}, size_t{19}, size_t{23}}) {
        SCOPED_TRACE(length);
        const machine m(module_bytes(V427), big_module(V430), V430);
        std::string token(length, 't');
        const vcheck::replace_seams seams{long_token, no_pause, &token};
        const vcheck::replace_report report = m.replace(&seams);
        const bool fits = length <= 18;
        EXPECT_EQ(report.step, fits ? replace_step::replaced : replace_step::temp_unmade);
        const path_string copy = native(m.system() / ("korlam.nlm." + token + ".tmp"));
        EXPECT_EQ(path_string(report.temp_path), fits ? copy : path_string());
        EXPECT_EQ(contents(m.pair.module_file()), fits ? big_module(V430) : module_bytes(V427));
        EXPECT_EQ(names_in(m.system()), std::vector<std::string>{"korlam.nlm"});
    }
}

TEST(Replace, TheSeamsOverloadMakesNoFolderEither) {
    const machine m(std::nullopt, big_module(V430), V430);
    fs::remove_all(m.system());
    name_plan plan;
    const vcheck::replace_seams seams{numbered_token, no_pause, &plan};
    const vcheck::replace_report report = m.replace(&seams);
    EXPECT_EQ(report.step, replace_step::folder_unopened);
    EXPECT_NE(report.error, 0u);
    EXPECT_FALSE(fs::exists(m.system()));
    EXPECT_EQ(plan.asked, std::vector<int>{});
}

// A module file of distinct bytes, size long, holding 4.3.0's record.
std::string module_of_size(size_t size) {
    std::string bytes = "MZ " + module_bytes(V430);
    uint32_t x = static_cast<uint32_t>(size);
    while (bytes.size() < size) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 16);
    }
    return bytes;
}

// Around the copy's block of 32768 bytes, where the last write of a copy
// by blocks takes a single byte, or none is left for it.
TEST(Replace, EverySizeAroundTheCopysBlockIsCopiedWhole) {
    for (const size_t size : {24, 32767, 32768, 32769, 65535, 65536, 65537}) {
        SCOPED_TRACE(size);
        const std::string shipped = module_of_size(size);
        const machine m(module_bytes(V427), shipped, V430);
        const vcheck::replace_report report = m.replace();
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_EQ(report.bytes, static_cast<int64_t>(size));
        EXPECT_TRUE(contents(m.pair.module_file()) == shipped) << "not the module file, whole";
        EXPECT_EQ(names_in(m.system()), std::vector<std::string>{"korlam.nlm"});
    }
}

// What a report tells of one replace, field by field, as text to compare.
std::string told(const vcheck::replace_report& r) {
    const path_string temp(r.temp_path);
    std::string text = "step " + std::to_string(static_cast<int>(r.step)) + " due " +
                       std::to_string(r.to_replace) + " wanted_read " +
                       std::to_string(r.check.wanted_read) +
                       " source_read " + std::to_string(r.source_read) + " source " +
                       std::to_string(r.source.major) + "." + std::to_string(r.source.minor) +
                       "." + std::to_string(r.source.revision) + " error " +
                       std::to_string(r.error) + " bytes " + std::to_string(r.bytes) + " lock " +
                       std::to_string(static_cast<int>(r.lock)) + " copy_left " +
                       std::to_string(r.copy_left) + " stale " + std::to_string(r.stale_removed) +
                       " temp_path " + fs::path(temp).string() + " named " +
                       (r.module_file_named ? "set" : "null");
    text += " held " + std::to_string(static_cast<int>(r.compared.verdict)) + " " +
            std::to_string(r.compared.size) + " " + std::to_string(r.compared.shipped_size) + " " +
            std::to_string(r.compared.agrees_for) + " " + std::to_string(r.compared.zero_tail) +
            " " + std::to_string(r.compared.by_digest) + " " + std::to_string(r.compared.error);
    text += " unopened_as " + std::to_string(static_cast<int>(r.unopened_as)) + " name_at " +
            std::to_string(r.check.module_name_at);
    text += " reading " + std::to_string(static_cast<int>(r.check.version_reading.search)) +
            " identity " + std::to_string(r.expected.sized) + std::to_string(r.expected.hashed) +
            " recheck " + std::to_string(r.recheck.result) + " " +
            std::to_string(static_cast<int>(r.recheck.decided_by));
    return text;
}

// Whatever a report held before, from an earlier replace or not set at all,
// a replace tells only of itself, however early it stops.
TEST(Replace, EveryFieldIsItsOwnHoweverEarlyTheReplaceStops) {
    const std::string shipped = big_module(V430);
    const struct {
        const char* name;
        std::optional<std::string> version_file;
        bool module_file;
        bool root;
        replace_step step;
    } stops[] = {
        {"root_refused", version_record(V430), true, false, replace_step::root_refused},
        {"no_version_file", std::nullopt, true, true, replace_step::version_unopenable},
        {"no_module_file", version_record(V430), false, true, replace_step::source_unopenable},
        {"mismatched_pair", version_record(V431), true, true, replace_step::source_mismatch},
        {"newer_kept", version_record(V430), true, true, replace_step::not_needed},
    };
    for (const auto& s : stops) {
        for (const bool garbage : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (garbage ? " over garbage" : " after a replace"));
            // An earlier replace that copied: a torn module replaced whole.
            const machine earlier(shipped.substr(0, 50000), shipped, V430);
            vcheck::replace_report report = earlier.replace();
            ASSERT_EQ(report.step, replace_step::replaced);
            ASSERT_NE(report.temp_path[0], 0);
            if (garbage) memset(static_cast<void*>(&report), 0x5a, sizeof report);
            const machine m(module_bytes(V500), shipped, V430);
            if (s.version_file)
                scratch::write_file(m.pair.version_file(), *s.version_file);
            else
                fs::remove(m.pair.version_file());
            if (!s.module_file) fs::remove(m.source);
            const path_string file = native(m.source), root = folder_prefix(m.pair.root),
                              version_dir = folder_prefix(m.pair.version_dir);
            const path_char* given_root = s.root ? root.c_str() : nullptr;
            vcheck::replace_module(file.c_str(), given_root, version_dir.c_str(), &report);
            vcheck::replace_report fresh{};
            vcheck::replace_module(file.c_str(), given_root, version_dir.c_str(), &fresh);
            EXPECT_EQ(report.step, s.step);
            EXPECT_EQ(told(report), told(fresh));
        }
    }
}

// The core's install takes a relative root as the current folder
// names it, and makes what is missing of it and its system folder.
TEST(Replace, InstallMakesTheFoldersOfARelativeRoot) {
    const path_char sep = static_cast<path_char>(fs::path::preferred_separator);
    const struct {
        const char* name;
        fs::path root;  // relative to the scratch folder
        bool root_stands;
    } cases[] = {
        {"standing_root", "server", true},
        {"one_letter_new_root", "r", false},
        {"new_root", "new", false},
        {"new_root_two_deep", fs::path("new") / "a" / "b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const machine m(std::nullopt, big_module(V430), V430);
        fs::remove_all(m.system());
        const fs::path cwd = fs::current_path();
        fs::current_path(m.pair.base.path);
        vcheck::replace_report report;
        const path_string file = native(fs::path("update") / "korlam.nlm"),
                          root = native(c.root) + sep, version_dir = native("update") + sep;
        vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report, INSTALL);
        fs::current_path(cwd);
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_EQ(contents(m.pair.base.path / c.root / "system" / "korlam.nlm"), big_module(V430));
        EXPECT_EQ(names_in(m.pair.base.path / c.root / "system"),
                  std::vector<std::string>{"korlam.nlm"});
        EXPECT_EQ(fs::exists(m.system()), c.root_stands);
    }
}

// A folder that cannot be made stops the install with the system's error,
// and no module or copy is left anywhere.
TEST(Replace, AFolderThatCannotBeMadeLeavesNoModule) {
    const struct {
        const char* name;
        fs::path file;   // a regular file in the way, relative to the scratch folder
        fs::path root;   // the module root given, relative to it
    } cases[] = {
        {"system_is_a_file", fs::path("server") / "system", "server"},
        {"root_below_a_file", "file", fs::path("file") / "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const machine m(std::nullopt, big_module(V430), V430);
        fs::remove_all(m.system());
        scratch::write_file(m.pair.base.path / c.file, "in the way");
        const std::vector<std::string> before = names_in(m.pair.base.path),
                                       in_root = names_in(m.pair.root);
        vcheck::replace_report report;
        const path_string file = native(m.source), root = folder_prefix(m.pair.base.path / c.root),
                          version_dir = folder_prefix(m.pair.version_dir);
        vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report, INSTALL);
#ifndef _WIN32
        EXPECT_EQ(report.step, replace_step::folder_unmade);
        EXPECT_EQ(report.error, static_cast<vcheck::system_error>(ENOTDIR));
#else
        // A file at a folder's name is "already exists" to CreateDirectoryW:
        // the failure comes when the folder is opened.
        EXPECT_TRUE(vcheck::replace_failed(report.step)) << static_cast<int>(report.step);
        EXPECT_TRUE(vcheck::name_missing(report.error)) << report.error;
#endif
        EXPECT_EQ(contents(m.pair.base.path / c.file), "in the way");
        EXPECT_EQ(names_in(m.pair.base.path), before);
        EXPECT_EQ(names_in(m.pair.root), in_root);
    }
}

// make_folders, given 10 s on Windows: a call that goes on and on fails as one
// that did not finish.
struct folders_call {
    path_string folder;
    bool made;
    vcheck::system_error error;
    bool finished;
};

#ifdef _WIN32
DWORD WINAPI make_folders_call(void* context) {
    auto* call = static_cast<folders_call*>(context);
    call->made = vcheck::make_folders(call->folder.c_str(), &call->error);
    return 0;
}
#endif

folders_call timed_make_folders(const path_string& folder) {
    folders_call call{folder, false, 0, true};
#ifdef _WIN32
    const HANDLE thread = CreateThread(nullptr, 0, make_folders_call, &call, 0, nullptr);
    call.finished = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    if (!call.finished) TerminateThread(thread, 1);
    CloseHandle(thread);
#else
    call.made = vcheck::make_folders(call.folder.c_str(), &call.error);
#endif
    return call;
}

// Every folder of a path is made, however it ends and whatever stands.
TEST(Folders, EachFolderOfAPathIsMadeHoweverItEnds) {
    const char* const cases[] = {"a", "a/b/c", "a/b/c/", "a//b///c", "a/b/c//"};
    for (const char* c : cases) {
        for (const bool first_stands : {false, true}) {
            SCOPED_TRACE(std::string(c) + (first_stands ? ", a standing" : ""));
            const scratch::folder base;
            if (first_stands) fs::create_directory(base.path / "a");
            path_string folder = folder_prefix(base.path);
            for (const char* p = c; *p; ++p)
                folder += *p == '/' ? static_cast<path_char>(fs::path::preferred_separator)
                                    : static_cast<path_char>(*p);
            const folders_call call = timed_make_folders(folder);
            ASSERT_TRUE(call.finished) << "make_folders went on and on";
            EXPECT_TRUE(call.made) << call.error;
            EXPECT_EQ(call.error, 0u);
            fs::path made = base.path;
            for (const char* name : {"a", "b", "c"}) {
                if (!strchr(c, *name)) break;
                made /= name;
            }
            EXPECT_TRUE(fs::is_directory(made)) << made;
            EXPECT_EQ(names_in(made), std::vector<std::string>{});
        }
    }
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
        // A plan and a host's check stop there too: never due.
        const path_string file = native(m.source), root = folder_prefix(m.pair.root),
                          version_dir = folder_prefix(m.pair.version_dir);
        vcheck::replace_report planned, checked;
        vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &planned, DRY_RUN);
        EXPECT_EQ(planned.step, replace_step::module_not_file);
        EXPECT_FALSE(planned.to_replace);
        EXPECT_FALSE(
            vcheck::check_media(file.c_str(), root.c_str(), version_dir.c_str(), &checked));
        EXPECT_EQ(checked.step, replace_step::module_not_file);
    }
}

// A folder opens on POSIX, but is no regular file: the failure says so, has
// no errno of its own, and none that the caller left behind is taken for one.
TEST(Replace, AModuleFileThatIsAFolderIsSaidToBeOneWhateverErrnoWasLeft) {
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh" : "older");
        const machine m(fresh ? std::nullopt : std::optional<std::string>(module_bytes(V427)),
                        big_module(V430), V430);
        if (fresh) fs::remove_all(m.system());
        fs::remove(m.source);
        fs::create_directory(m.source);
        // The report borrows the module file's path, for its words.
        const path_string file = native(m.source), root = folder_prefix(m.pair.root),
                          version_dir = folder_prefix(m.pair.version_dir);
        vcheck::replace_report report;
        errno = EACCES;
        vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report);
        EXPECT_EQ(report.step, replace_step::source_unopenable);
        EXPECT_EQ(report.unopened_as, vcheck::open_fault::folder);
        EXPECT_EQ(report.error, 0u);
        EXPECT_EQ(contents(m.pair.module_file()),
                  fresh ? std::nullopt : std::optional<std::string>(module_bytes(V427)));
        char line[words::REPLACE_ANSWER_CAPACITY];
        words::replace_answer(report, line, sizeof line);
        EXPECT_NE(strstr(line, ("cannot open the module file " + m.source.string() +
                                ": a folder, not a file")
                                   .c_str()),
                  nullptr)
            << line;
    }
}

// On a fresh server the folders made and the new module take 0755 and 0644
// under the process's mask, not the copy's own 0600: a mask that keeps group
// or others' write bits narrows them, but never makes either writable by others.
TEST(Replace, AFreshServersFoldersAndModuleAreNeverWritableByOthers) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{002}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const machine m(std::nullopt, big_module(V430), V430);
        fs::remove_all(m.pair.root);
        const path_string file = native(m.source), root = folder_prefix(m.pair.root / "new"),
                          version_dir = folder_prefix(m.pair.version_dir);
        fs::create_directory(m.pair.root);
        const mode_t kept = umask(mask);
        vcheck::replace_report report;
        vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report, INSTALL);
        umask(kept);
        EXPECT_EQ(report.step, replace_step::replaced);
        struct stat folder, module;
        ASSERT_EQ(stat((m.pair.root / "new").c_str(), &folder), 0);
        ASSERT_EQ(stat((m.pair.root / "new" / "system" / "korlam.nlm").c_str(), &module), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0755 & ~mask);
        EXPECT_EQ(module.st_mode & 07777, 0644 & ~mask);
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
    EXPECT_EQ(report.step, replace_step::module_kept_open);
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
        vcheck::replace_module(source.c_str(), pair.root.c_str(), pair.version_dir.c_str(),
                               &report, INSTALL);
        EXPECT_EQ(report.step, replace_step::replaced) << fresh;
        EXPECT_EQ(contents(windows_paths::verbatim(pair.module_file())), big_module(V430)) << fresh;
        WIN32_FIND_DATAW found;
        const HANDLE search =
            FindFirstFileW(windows_paths::verbatim(pair.root + L"system\\*.tmp").c_str(), &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a copy left behind";
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
    }
}

// A drive letter that names no volume here.
wchar_t unmapped_drive() {
    const DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
        if (!(drives & (1u << (letter - L'A')))) return letter;
    }
    return 0;
}

TEST(Folders, PathNotFoundUpToTheDriveIsAFailureNotAWait) {
    // Each folder up to a drive that is not there is missing: the walk back
    // ends at the drive, at once, with the system's error.
    const wchar_t drive = unmapped_drive();
    ASSERT_NE(drive, 0);
    const std::wstring on_drive = std::wstring(1, drive) + L":";
    for (const std::wstring& folder :
         {on_drive + L"\\srv\\a\\system", on_drive + L"\\srv\\", on_drive + L"srv\\system"}) {
        SCOPED_TRACE(fs::path(folder).string());
        const folders_call call = timed_make_folders(folder);
        ASSERT_TRUE(call.finished) << "make_folders went on and on";
        EXPECT_FALSE(call.made);
        EXPECT_TRUE(vcheck::name_missing(call.error)) << call.error;
    }
    // Through an install, the same failure in the report.
    const machine m(std::nullopt, big_module(V430), V430);
    const std::wstring file = native(m.source), version_dir = folder_prefix(m.pair.version_dir),
                       root = on_drive + L"\\srv\\";
    vcheck::replace_report report;
    vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report, INSTALL);
    EXPECT_EQ(report.step, replace_step::folder_unmade);
    EXPECT_TRUE(vcheck::name_missing(report.error)) << report.error;
}

// Past the room for a full path the module file is not opened, and the
// failure says so as the system would, never with an error left before.
TEST(Replace, AModuleFilePastTheLongestFullPathIsNotOpenedAndSaidToBeTooLong) {
    const machine m(module_bytes(V427), big_module(V430), V430);
    const std::wstring deep = windows_paths::deep_folder(
        m.pair.base.path.wstring() + L"\\", L'd', 1100, windows_paths::count_in::utf16_units);
    const std::wstring file = deep + L"korlam.nlm";
    windows_paths::write_wide(file, big_module(V430));
    ASSERT_GT(file.size(), 1024u);
    const std::wstring root = folder_prefix(m.pair.root),
                       version_dir = folder_prefix(m.pair.version_dir);
    vcheck::replace_report report;
    // Left by whatever ran before: never taken for the open's own error.
    SetLastError(ERROR_INVALID_FUNCTION);
    vcheck::replace_module(file.c_str(), root.c_str(), version_dir.c_str(), &report);
    EXPECT_EQ(report.step, replace_step::source_unopenable);
    EXPECT_EQ(report.error, static_cast<vcheck::system_error>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(contents(m.pair.module_file()), module_bytes(V427));
}

// Takes over the handle: the test that starts this thread must not close it too.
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
    // The reader blocks the swap for about 300 ms, so a single try would end in swap_failed. The
    // call has to go on trying until the handle is closed.
    const vcheck::replace_report report = m.replace();
    WaitForSingleObject(closer, INFINITE);
    CloseHandle(closer);
    EXPECT_EQ(report.step, replace_step::replaced);
    EXPECT_EQ(contents(m.pair.module_file()), big_module(V430));
}
#endif

}  // namespace
