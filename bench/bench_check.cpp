// v_check against the floor of its own system calls, find_marker against
// memmem, file size, threads and stack use. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "scratch.h"
#include "vcheck.h"
#include "version_record.h"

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

// The same two files opened, read and closed with nothing else done; with
// checked, also the fstat that tells a regular file from a FIFO or a folder.
void run_floor(benchmark::State& state, const scratch::install_pair& pair, bool checked) {
    // The full paths are built before the loop, so the floor holds no path composing, while
    // v_check joins its prefixes and file names inside the timed call.
    const std::string module = pair.module_file().string(), version = pair.version_file().string();
    unsigned char head[2][vcheck::HEAD_SIZE];
    for (auto _ : state) {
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

size_t stack_bytes_used(const scratch::install_pair& pair) {
    stack_root = pair.root_prefix();
    stack_update = pair.version_dir_prefix();
    // A first call binds the library's symbols on the dynamic linker's stack.
    call_once();
    static unsigned char stack[256 * 1024];
    memset(stack, 0xa5, sizeof stack);
    // makecontext only alters a context that getcontext has filled in, so this call has to come
    // first.
    getcontext(&callee);
    callee.uc_stack.ss_sp = stack;
    callee.uc_stack.ss_size = sizeof stack;
    // When call_once returns, control passes to this context, which swapcontext saves below; with
    // a null link the thread would end instead.
    callee.uc_link = &caller;
    makecontext(&callee, call_once, 0);
    swapcontext(&caller, &callee);
    // The stack grows down from the end of the array, so the paint that survives lies at its
    // start. If 258048 of the 262144 bytes are still 0xa5, the call used 4096, the frame of
    // call_once included.
    size_t untouched = 0;
    while (untouched < sizeof stack && stack[untouched] == 0xa5) ++untouched;
    return sizeof stack - untouched;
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
    // The store must outlive the run, because the benchmarks hold references and pointers to its
    // pairs.
    std::list<scratch::install_pair> store;
    const auto& typical = make_files(store, typical_module());
    const auto& worst = make_files(store, worst_module());
    const auto& small = make_files(store, module_record(4, 2, 7) + random_bytes(2028, 3));
    const auto& mib = make_files(store, module_record(4, 2, 7), uintmax_t{1} << 20);
    // The shift is done in uintmax_t, as 4 << 30 is 4294967296 and does not fit a 32-bit int.
    const auto& gib4 = make_files(store, module_record(4, 2, 7), uintmax_t{4} << 30);
    const std::string random_block = random_bytes(vcheck::HEAD_SIZE, 4);
    // Every byte is a false start and no marker follows, so the search has to go through the whole
    // block.
    const std::string dense_block(vcheck::HEAD_SIZE, 'V');
    const std::string start_block = module_record(1, 2, 3) + random_bytes(2028, 5);

    // std::cref makes the stored argument a reference to the pair in the store, not a copy of it.
    benchmark::RegisterBenchmark("check/typical", run_check, std::cref(typical));
    benchmark::RegisterBenchmark("floor/typical", run_floor, std::cref(typical), false);
    benchmark::RegisterBenchmark("floor_fstat/typical", run_floor, std::cref(typical), true);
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
    // Pointers into the list stay valid as it grows. Each thread picks a pair by its index, so the
    // two threads work on different files.
    for (int t = 0; t < 8; ++t) pairs.push_back(&make_files(store, typical_module()));
    benchmark::RegisterBenchmark(
        "check/threads",
        [pairs](benchmark::State& state) {
            run_check(state, *pairs[static_cast<size_t>(state.thread_index()) % pairs.size()]);
        })
        ->ThreadRange(1, 2)
        ->UseRealTime();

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
    reporter.ratio("find_marker / memmem, dense first bytes", "find_marker/dense", "memmem/dense",
                   2.0);
    reporter.ratio("v_check 4 GiB module / 2 KiB module", "check/module_4GiB", "check/module_2KiB",
                   1.10);
    // The library builds these names from UseRealTime and ThreadRange; they must match exactly, or
    // the throughput line is left out.
    const std::string one = "check/threads/real_time/threads:1",
                      two = "check/threads/real_time/threads:2";
    if (reporter.throughputs.count(one) && reporter.throughputs.count(two))
        std::printf("%-46s %6.2f\n", "throughput, 2 threads / 1 thread",
                    reporter.throughputs[two] / reporter.throughputs[one]);
    std::printf("stack per call: %zu bytes (target under 6144)\n", stack_bytes_used(typical));
    benchmark::Shutdown();
    return 0;
}
