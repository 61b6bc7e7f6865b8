// v_check against its own system calls' floor, find_marker against memmem, file size, threads,
// stack use, the replace against a careful copy and an equal module's rerun against a blind
// re-copy, SHA-256 against sha256sum; the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench_sha256.h"
#include "check/version_record.h"
#include "replace/file_record.h"
#include "replace/replace.h"
#include "replace/version_file_line.h"
#include "scratch.h"
#include "vcheck.h"
#include "write_all.h"

namespace {

using scratch::module_record;

// Pseudo-random binary bytes without the marker's first byte.
std::string random_bytes(size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on each run, so timings from two runs compare like with
    // like.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator());
        if (c == 'V') c = 'W';
    }
    return bytes;
}

// A module root and version folder of their own, with the given module; a
// module_size past its bytes makes the rest of the file a hole.
const scratch::install_pair& make_files(std::list<scratch::install_pair>& store,
                                        const std::string& module, uintmax_t module_size = 0) {
    // A list never moves its elements, so the references handed out earlier, and kept by the
    // registered benchmarks, stay valid as more pairs are added.
    const scratch::install_pair& pair = store.emplace_back();
    // The first 40 blanks give way to 30 bytes of text, so 300 - 40 + 30 = 290 bytes stand before
    // the record.
    pair.write(module, std::string(300, ' ').replace(0, 40, "Korlam server module, update\r\n") +
                           scratch::version_record(4, 2, 7) + "\r\n");
    // Zero keeps the file as written. resize_file can also shorten, so a size below the module's
    // own length would cut into the record.
    if (module_size) scratch::fs::resize_file(pair.module_file(), module_size);
    return pair;
}

const std::string typical_module() {
    return random_bytes(1200, 1) + module_record(4, 2, 7) + random_bytes(2000, 2);
}

// Each leading 'V' matches the marker's first byte and fails on the next, so the search meets a
// false start at every one of the 1200 positions. The tail has the same seed as the typical
// module's, which leaves the lead as the only difference.
const std::string worst_module() {
    return std::string(1200, 'V') + module_record(4, 2, 7) + random_bytes(2000, 2);
}

void run_check(benchmark::State& state, const scratch::install_pair& pair) {
    const std::string root = pair.root_prefix(), version_dir = pair.version_dir_prefix();
    for (auto _ : state) benchmark::DoNotOptimize(v_check(root.c_str(), version_dir.c_str()));
    // This yields the items_per_second counter that median_keeper collects for the thread
    // comparison; without it that line is not printed.
    state.SetItemsProcessed(state.iterations());
}

// What the floor does beside open, read and close.
enum class floor_extra {
    none,
    fstat,          // the fstat that tells a regular file from a FIFO or a folder, as v_check does
    look_and_fstat, // and a look at each name before its open, as the install paths do
};

// The same two files opened, read and closed with nothing else done but extra.
void run_floor(benchmark::State& state, const scratch::install_pair& pair, floor_extra extra) {
    const std::string module = pair.module_file().string(), version = pair.version_file().string();
    const bool checked = extra != floor_extra::none;
    unsigned char head[2][vcheck::HEAD_SIZE];
    for (auto _ : state) {
        if (extra == floor_extra::look_and_fstat) {
            struct stat looked[2];
            benchmark::DoNotOptimize(lstat(module.c_str(), &looked[0]));
            benchmark::DoNotOptimize(lstat(version.c_str(), &looked[1]));
        }
        const int m = open(module.c_str(), O_RDONLY | O_CLOEXEC);
        const int v = open(version.c_str(), O_RDONLY | O_CLOEXEC);
        if (checked) {
            struct stat info[2];
            benchmark::DoNotOptimize(fstat(m, &info[0]));
            benchmark::DoNotOptimize(fstat(v, &info[1]));
        }
        benchmark::DoNotOptimize(read(m, head[0], vcheck::HEAD_SIZE));
        benchmark::DoNotOptimize(read(v, head[1], vcheck::HEAD_SIZE));
        close(v);
        close(m);
        benchmark::ClobberMemory();
    }
}

void run_find(benchmark::State& state, const std::string& block) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vcheck::find_marker(bytes, static_cast<int32_t>(block.size()), vcheck::VERSION_MARKER));
}

// The search wants at least one byte after the marker, so memmem gets the block less its last
// byte. In 2048 bytes with an 8-byte marker, both then try starts up to 2039.
void run_memmem(benchmark::State& state, const std::string& block) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            memmem(block.data(), block.size() - 1, vcheck::VERSION_MARKER, vcheck::MARKER_SIZE));
}

// Deepest stack a call reaches, by running it on a painted stack of its own.
ucontext_t caller, callee;
// These are globals because call_once, as the entry point of a context, is started with no
// arguments.
std::string stack_root, stack_update;
void call_once() {
    v_check(stack_root.c_str(), stack_update.c_str());
}

// The bytes of stack that call reaches, run on a painted stack of size bytes.
size_t deepest_stack(void (*call)(), unsigned char* stack, size_t size) {
    // A first call binds the library's symbols on the dynamic linker's stack.
    call();
    memset(stack, 0xa5, size);
    getcontext(&callee);
    callee.uc_stack.ss_sp = stack;
    callee.uc_stack.ss_size = size;
    callee.uc_link = &caller;
    makecontext(&callee, call, 0);
    swapcontext(&caller, &callee);
    size_t untouched = 0;
    while (untouched < size && stack[untouched] == 0xa5) ++untouched;
    return size - untouched;
}

size_t stack_bytes_used(const scratch::install_pair& pair) {
    stack_root = pair.root_prefix();
    stack_update = pair.version_dir_prefix();
    static unsigned char stack[256 * 1024];
    return deepest_stack(call_once, stack, sizeof stack);
}

// On a journalled volume as a server's, not a tmpfs /tmp: VCHECK_BENCH_DIR, else the build folder.
scratch::fs::path disk_folder() {
    if (const char* chosen = std::getenv("VCHECK_BENCH_DIR"); chosen && *chosen) return chosen;
    std::error_code error;
    const scratch::fs::path program = scratch::fs::read_symlink("/proc/self/exe", error);
    return error ? scratch::fs::current_path() : program.parent_path();
}

// Eight bytes a draw, so that 128 MiB bodies are quick to make.
std::string body_bytes(size_t size, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t word = generator();
        memcpy(&bytes[i], &word, std::min<size_t>(8, size - i));
    }
    return bytes;
}

// Module sizes timed; how much slower than a careful copy the replace may be,
// and than a blind re-copy an equal module's run may be (none: 0).
struct replace_size {
    const char* name;
    size_t bytes;
    double target;
    double equal_target;
};
const replace_size REPLACE_SIZES[] = {{"1MiB", size_t{1} << 20, 1.25, 0},
                                      {"16MiB", size_t{16} << 20, 1.05, 0},
                                      {"128MiB", size_t{128} << 20, 1.05, 0.6}};

// The volumes a replace is timed on: the build folder's, and a tmpfs where there is one.
struct volume {
    const char* name;
    scratch::fs::path folder;
};

std::vector<volume> replace_volumes() {
    std::vector<volume> found{{"disk", disk_folder()}};
    struct statfs info;
    if (statfs("/dev/shm", &info) == 0 && info.f_type == TMPFS_MAGIC)
        found.push_back({"tmpfs", "/dev/shm"});
    return found;
}

// A server with an installed 4.2.7 module, one with the 4.3.0 module itself,
// the 4.3.0 module file and its version file naming its size and SHA-256, as
// --make-version-file writes it, of one size.
struct disk_install {
    scratch::fs::path base, source, module, equal_module;
    std::string root_prefix, equal_root_prefix, version_prefix, old_module;
};

disk_install make_disk_install(const scratch::fs::path& folder, size_t size) {
    disk_install files;
    files.base = folder / ("vcheck-bench-" + std::to_string(getpid()) + "-" + std::to_string(size));
    const scratch::fs::path root = files.base / "server", equal_root = files.base / "equal",
                            version_dir = files.base / "update";
    files.source = files.base / "new" / "korlam.nlm";
    files.module = root / "system" / "korlam.nlm";
    files.equal_module = equal_root / "system" / "korlam.nlm";
    files.root_prefix = scratch::prefix(root);
    files.equal_root_prefix = scratch::prefix(equal_root);
    files.version_prefix = scratch::prefix(version_dir);
    const std::string head = scratch::module_bytes({4, 3, 0});
    const std::string body = body_bytes(size - head.size(), size);
    scratch::write_file(files.source, head + body);
    scratch::write_file(files.equal_module, head + body);
    vcheck::file_record record;
    vcheck::module_identity whole;
    vcheck::read_whole_module(files.source.c_str(), &record, &whole);
    char line[256];
    vcheck::format_version_file_record({4, 3, 0}, whole, line, sizeof line);
    scratch::write_file(version_dir / "korlam.ver", std::string(line) + "\n");
    files.old_module = scratch::module_bytes({4, 2, 7}) + body;
    scratch::fs::create_directories(files.module.parent_path());
    return files;
}

// A map's entries stay put, so each benchmark may keep a reference to its files.
using disk_store = std::map<std::pair<std::string, size_t>, disk_install>;

// Made on a size's first run only, so a filter that leaves these out writes nothing.
const disk_install& files_of(disk_store& store, const volume& on, size_t size) {
    const auto key = std::make_pair(std::string(on.name), size);
    const auto found = store.find(key);
    return found != store.end() ? found->second
                                : store.emplace(key, make_disk_install(on.folder, size)).first->second;
}

void remove_disk_files(const disk_store& store) {
    std::error_code ignored;
    for (const auto& entry : store) scratch::fs::remove_all(entry.second.base, ignored);
}

// Through the folder's own descriptor, as a rename is made lasting.
bool sync_folder(const scratch::fs::path& file) {
    const int dir = open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = fsync(dir) == 0;
    close(dir);
    return synced;
}

// Put back and on the disk, so that no writeback of the older module falls in a timed run.
bool restore_old(const disk_install& files) {
    unlink(files.module.c_str());
    const int fd = open(files.module.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written =
        write_all(fd, files.old_module.data(), files.old_module.size()) && fsync(fd) == 0;
    return close(fd) == 0 && written && sync_folder(files.module);
}

// The baseline a careful cp would pay: 128 KiB blocks, fsync, rename over the target, folder fsync.
bool plain_copy(const scratch::fs::path& from, const scratch::fs::path& target) {
    const scratch::fs::path temp = target.string() + ".copy.tmp";
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    static char block[128 * 1024];
    bool copied = true;
    for (;;) {
        const ssize_t n = read(in, block, sizeof block);
        if (n < 0) copied = false;
        if (n <= 0) break;
        if (!write_all(out, block, static_cast<size_t>(n))) {
            copied = false;
            break;
        }
    }
    copied = fsync(out) == 0 && copied;
    copied = close(out) == 0 && copied;
    close(in);
    if (!copied) {
        unlink(temp.c_str());
        return false;
    }
    return rename(temp.c_str(), target.c_str()) == 0 && sync_folder(target);
}

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// Timed by hand around install alone: putting 4.2.7 back first makes every
// iteration write the module; failed names what went wrong when install does.
void run_over_old(benchmark::State& state, const disk_install& files, size_t size,
                  const std::function<bool()>& install, const char* failed) {
    for (auto _ : state) {
        if (!restore_old(files)) {
            state.SkipWithError("cannot put the older module back");
            break;
        }
        const auto start = bench_clock::now();
        const bool done = install();
        state.SetIterationTime(seconds_since(start));
        if (!done) {
            state.SkipWithError(failed);
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void run_replace(benchmark::State& state, disk_store& store, volume on, size_t size) {
    const disk_install& files = files_of(store, on, size);
    const std::string source = files.source.string();
    vcheck::replace_report report{};
    run_over_old(state, files, size, [&] {
        vcheck::replace_module(source.c_str(), files.root_prefix.c_str(),
                               files.version_prefix.c_str(), &report);
        return report.step == vcheck::replace_step::replaced;
    }, "the module was not replaced");
}

// The same files and the same putting back, so that only the copy itself differs.
void run_plain_copy(benchmark::State& state, disk_store& store, volume on, size_t size) {
    const disk_install& files = files_of(store, on, size);
    run_over_old(state, files, size, [&] { return plain_copy(files.source, files.module); },
                 "the plain copy failed");
}

// A rerun over the module it installed: compared with the module file and kept.
void run_equal(benchmark::State& state, disk_store& store, volume on, size_t size) {
    const disk_install& files = files_of(store, on, size);
    const std::string source = files.source.string();
    vcheck::replace_report report{};
    for (auto _ : state) {
        vcheck::replace_module(source.c_str(), files.equal_root_prefix.c_str(),
                               files.version_prefix.c_str(), &report);
        if (report.step != vcheck::replace_step::not_needed ||
            report.compared.verdict != vcheck::module_verdict::whole) {
            state.SkipWithError("the equal module was not kept whole");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// What a script without the check pays for the same rerun: the module copied again.
void run_recopy(benchmark::State& state, disk_store& store, volume on, size_t size) {
    const disk_install& files = files_of(store, on, size);
    for (auto _ : state) {
        if (!plain_copy(files.source, files.equal_module)) {
            state.SkipWithError("the plain copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// Deepest stack a replace reaches, over an older 1 MiB module, as for v_check.
const disk_install* stack_install;
void replace_once() {
    vcheck::replace_report report{};
    restore_old(*stack_install);
    vcheck::replace_module(stack_install->source.c_str(), stack_install->root_prefix.c_str(),
                           stack_install->version_prefix.c_str(), &report);
}

size_t replace_stack_bytes_used(const disk_install& files) {
    stack_install = &files;
    static unsigned char stack[1024 * 1024];
    return deepest_stack(replace_once, stack, sizeof stack);
}

// Keeps the median time and throughput of each benchmark for the ratios.
struct median_keeper : benchmark::ConsoleReporter {
    explicit median_keeper(OutputOptions options) : ConsoleReporter(options) {}
    std::map<std::string, double> medians, throughputs;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Medians exist only when the benchmarks are repeated, as with
            // --benchmark_repetitions; a single run leaves both maps empty and no ratio is
            // printed.
            if (run.aggregate_name != "median") continue;
            // run_name leaves out the "_median" suffix, so the keys are the registered names that
            // main looks up.
            medians[run.run_name.str()] = run.GetAdjustedRealTime();
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) throughputs[run.run_name.str()] = items->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints a / b, and whether it stays within target (none when 0).
    void ratio(const char* what, const std::string& a, const std::string& b, double target = 0) {
        // A benchmark left out by a filter has no median. Its ratio is skipped, since operator[]
        // below would insert a zero and divide by it.
        if (!medians.count(a) || !medians.count(b)) return;
        const double r = medians[a] / medians[b];
        std::printf("%-46s %6.2f", what, r);
        // The limit itself counts as met: 1250 ns over 1000 ns is 1.25, within a target of 1.25. A
        // miss is only printed and does not change the exit status.
        if (target > 0) std::printf("  (target %.2f) %s", target, r <= target ? "met" : "MISSED");
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::list<scratch::install_pair> store;
    const auto& typical = make_files(store, typical_module());
    const auto& worst = make_files(store, worst_module());
    const auto& small = make_files(store, module_record(4, 2, 7) + random_bytes(2028, 3));
    const auto& mib = make_files(store, module_record(4, 2, 7), uintmax_t{1} << 20);
    const auto& gib4 = make_files(store, module_record(4, 2, 7), uintmax_t{4} << 30);
    const std::string random_block = random_bytes(vcheck::HEAD_SIZE, 4);
    const std::string dense_block(vcheck::HEAD_SIZE, 'V');
    const std::string start_block = module_record(1, 2, 3) + random_bytes(2028, 5);

    benchmark::RegisterBenchmark("check/typical", run_check, std::cref(typical));
    benchmark::RegisterBenchmark("floor/typical", run_floor, std::cref(typical), floor_extra::none);
    benchmark::RegisterBenchmark("floor_fstat/typical", run_floor, std::cref(typical),
                                 floor_extra::fstat);
    benchmark::RegisterBenchmark("floor_look_fstat/typical", run_floor, std::cref(typical),
                                 floor_extra::look_and_fstat);
    benchmark::RegisterBenchmark("check/worst", run_check, std::cref(worst));
    benchmark::RegisterBenchmark("find_marker/none", run_find, random_block);
    benchmark::RegisterBenchmark("memmem/none", run_memmem, random_block);
    benchmark::RegisterBenchmark("find_marker/dense", run_find, dense_block);
    benchmark::RegisterBenchmark("memmem/dense", run_memmem, dense_block);
    benchmark::RegisterBenchmark("find_marker/start", run_find, start_block);
    benchmark::RegisterBenchmark("check/module_2KiB", run_check, std::cref(small));
    benchmark::RegisterBenchmark("check/module_1MiB", run_check, std::cref(mib));
    benchmark::RegisterBenchmark("check/module_4GiB", run_check, std::cref(gib4));
    std::vector<const scratch::install_pair*> pairs;
    for (int t = 0; t < 8; ++t) pairs.push_back(&make_files(store, typical_module()));
    benchmark::RegisterBenchmark(
        "check/threads",
        [pairs](benchmark::State& state) {
            run_check(state, *pairs[static_cast<size_t>(state.thread_index()) % pairs.size()]);
        })
        ->ThreadRange(1, 2)
        ->UseRealTime();

    disk_store disk;
    const std::vector<volume> volumes = replace_volumes();
    // Manual time: the putting back of the older module is left out.
    for (const volume& on : volumes) {
        for (const replace_size& size : REPLACE_SIZES) {
            const std::string tail = std::string("/") + on.name + "/" + size.name;
            benchmark::RegisterBenchmark(("replace" + tail).c_str(), run_replace, std::ref(disk),
                                         on, size.bytes)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("careful_copy" + tail).c_str(), run_plain_copy,
                                         std::ref(disk), on, size.bytes)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("equal" + tail).c_str(), run_equal, std::ref(disk), on,
                                         size.bytes)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("recopy" + tail).c_str(), run_recopy, std::ref(disk), on,
                                         size.bytes)
                ->UseRealTime();
        }
    }

    bench_sha256::hashed_file hashed{
        (disk_folder() / ("vcheck-bench-" + std::to_string(getpid()) + "-sha256")).string()};
    bench_sha256::register_cases(&hashed);

    benchmark::Initialize(&argc, argv);
    median_keeper reporter(isatty(1) ? benchmark::ConsoleReporter::OO_Defaults
                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios of medians\n");
    reporter.ratio("v_check / floor, typical", "check/typical", "floor/typical", 1.25);
    // Open, read and close cost the same whatever the bytes, so one floor serves.
    reporter.ratio("v_check / floor, worst case", "check/worst", "floor/typical", 1.40);
    reporter.ratio("  of which the two fstat calls", "floor_fstat/typical", "floor/typical");
    reporter.ratio("v_check / (floor + two fstat), typical", "check/typical",
                   "floor_fstat/typical");
    // What a look before each open would add to v_check: the install paths' cost.
    reporter.ratio("(floor + two looks + two fstat) / (floor + two fstat)",
                   "floor_look_fstat/typical", "floor_fstat/typical");
    reporter.ratio("find_marker / memmem, dense first bytes", "find_marker/dense", "memmem/dense",
                   2.0);
    reporter.ratio("v_check 4 GiB module / 2 KiB module", "check/module_4GiB", "check/module_2KiB",
                   1.10);
    for (const volume& on : volumes) {
        for (const replace_size& size : REPLACE_SIZES) {
            const std::string tail = std::string("/") + on.name + "/" + size.name;
            const std::string in = std::string(", ") + on.name + " " + size.name;
            reporter.ratio(("replace / careful copy" + in).c_str(),
                           "replace" + tail + "/manual_time", "careful_copy" + tail + "/manual_time",
                           size.target);
            reporter.ratio(("equal module / blind re-copy" + in).c_str(),
                           "equal" + tail + "/real_time", "recopy" + tail + "/real_time",
                           size.equal_target);
        }
    }
    // Time ratios: 1.11 is nine tenths of sha256sum's throughput.
    using bench_sha256::case_name;
    reporter.ratio("SHA-256 ours / sha256sum, 128 MiB cached", case_name("ours"),
                   case_name("sha256sum"), 1.11);
    reporter.ratio("SHA-256 ours portable / sha256sum", case_name("ours_portable"),
                   case_name("sha256sum"));
    reporter.ratio("SHA-256 ours / openssl dgst", case_name("ours"), case_name("openssl"));
    reporter.ratio("SHA-256 ours / ours portable", case_name("ours"), case_name("ours_portable"));
    const std::string one = "check/threads/real_time/threads:1",
                      two = "check/threads/real_time/threads:2";
    if (reporter.throughputs.count(one) && reporter.throughputs.count(two))
        std::printf("%-46s %6.2f\n", "throughput, 2 threads / 1 thread",
                    reporter.throughputs[two] / reporter.throughputs[one]);
    std::printf("stack per call: %zu bytes (target under 6144)\n", stack_bytes_used(typical));
    if (!volumes.empty() && disk.count({volumes[0].name, REPLACE_SIZES[0].bytes}))
        std::printf("stack per replace: %zu bytes (target under 262144)\n",
                    replace_stack_bytes_used(disk[{volumes[0].name, REPLACE_SIZES[0].bytes}]));
    remove_disk_files(disk);
    bench_sha256::remove_file(hashed);
    benchmark::Shutdown();
    return 0;
}
