// v_check against the floor of its own system calls, find_marker against
// memmem, file size, threads and stack use. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vcheck.h"
#include "version_record.h"

namespace {

std::string bench_folder;

std::string module_record(uint32_t major, uint32_t minor, uint32_t revision) {
    std::string bytes = "VeRsIoN#";
    for (uint32_t field : {major, minor, revision})
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(field >> shift);
    return bytes;
}

// Pseudo-random binary bytes without the marker's first byte.
std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator());
        if (c == 'V') c = 'W';
    }
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes, off_t total = 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        (total && ftruncate(fd, total) != 0))
        std::perror(path.c_str());
    close(fd);
}

// A module root and version folder named NAME, with the given contents.
std::string make_files(const std::string& name, const std::string& module, off_t module_size = 0) {
    const std::string root = bench_folder + "/" + name + "/";
    mkdir(root.c_str(), 0755);
    mkdir((root + "system").c_str(), 0755);
    write_file(root + "system/korlam.nlm", module, module_size);
    write_file(root + "korlam.ver",
               std::string(300, ' ').replace(0, 40, "Korlam server module, update\r\n") +
                   "VeRsIoN# major::4 minor::2 revision::7\r\n");
    return root;
}

const std::string typical_module() {
    return random_bytes(1200, 1) + module_record(4, 2, 7) + random_bytes(2000, 2);
}

const std::string worst_module() {
    return std::string(1200, 'V') + module_record(4, 2, 7) + random_bytes(2000, 2);
}

void run_check(benchmark::State& state, const std::string& root) {
    for (auto _ : state) benchmark::DoNotOptimize(v_check(root.c_str(), root.c_str()));
    state.SetItemsProcessed(state.iterations());
}

// The same two files opened, read and closed with nothing else done; with
// checked, also the fstat that tells a regular file from a FIFO or a folder.
void run_floor(benchmark::State& state, const std::string& root, bool checked) {
    const std::string module = root + "system/korlam.nlm", version = root + "korlam.ver";
    unsigned char head[2][2048];
    for (auto _ : state) {
        const int m = open(module.c_str(), O_RDONLY | O_CLOEXEC);
        const int v = open(version.c_str(), O_RDONLY | O_CLOEXEC);
        if (checked) {
            struct stat info[2];
            benchmark::DoNotOptimize(fstat(m, &info[0]));
            benchmark::DoNotOptimize(fstat(v, &info[1]));
        }
        benchmark::DoNotOptimize(read(m, head[0], 2048));
        benchmark::DoNotOptimize(read(v, head[1], 2048));
        close(v);
        close(m);
        benchmark::ClobberMemory();
    }
}

void run_find(benchmark::State& state, const std::string& block) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vcheck::find_marker(bytes, static_cast<int32_t>(block.size()), "VeRsIoN#"));
}

void run_memmem(benchmark::State& state, const std::string& block) {
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(block.data(), block.size() - 1, "VeRsIoN#", 8));
}

// Deepest stack a call reaches, by running it on a painted stack of its own.
ucontext_t caller, callee;
std::string stack_root;
void call_once() {
    v_check(stack_root.c_str(), stack_root.c_str());
}

size_t stack_bytes_used(const std::string& root) {
    // A first call binds the library's symbols on the dynamic linker's stack.
    v_check(root.c_str(), root.c_str());
    static unsigned char stack[256 * 1024];
    memset(stack, 0xa5, sizeof stack);
    stack_root = root;
    getcontext(&callee);
    callee.uc_stack.ss_sp = stack;
    callee.uc_stack.ss_size = sizeof stack;
    callee.uc_link = &caller;
    makecontext(&callee, call_once, 0);
    swapcontext(&caller, &callee);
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
            if (run.aggregate_name != "median") continue;
            medians[run.run_name.str()] = run.GetAdjustedRealTime();
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) throughputs[run.run_name.str()] = items->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints a / b, and whether it stays within target (none when 0).
    void ratio(const char* what, const std::string& a, const std::string& b, double target = 0) {
        if (!medians.count(a) || !medians.count(b)) return;
        const double r = medians[a] / medians[b];
        std::printf("%-46s %6.2f", what, r);
        if (target > 0) std::printf("  (target %.2f) %s", target, r <= target ? "met" : "MISSED");
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/vcheck-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    bench_folder = folder;
    const std::string typical = make_files("typical", typical_module());
    const std::string worst = make_files("worst", worst_module());
    const std::string small = make_files("small", module_record(4, 2, 7) + random_bytes(2028, 3));
    const std::string mib = make_files("mib", module_record(4, 2, 7), 1 << 20);
    const std::string gib4 = make_files("gib4", module_record(4, 2, 7), off_t{4} << 30);
    const std::string random_block = random_bytes(2048, 4);
    const std::string dense_block(2048, 'V');
    const std::string start_block = module_record(1, 2, 3) + random_bytes(2028, 5);

    benchmark::RegisterBenchmark("check/typical", run_check, typical);
    benchmark::RegisterBenchmark("floor/typical", run_floor, typical, false);
    benchmark::RegisterBenchmark("floor_fstat/typical", run_floor, typical, true);
    benchmark::RegisterBenchmark("check/worst", run_check, worst);
    benchmark::RegisterBenchmark("find_marker/none", run_find, random_block);
    benchmark::RegisterBenchmark("memmem/none", run_memmem, random_block);
    benchmark::RegisterBenchmark("find_marker/dense", run_find, dense_block);
    benchmark::RegisterBenchmark("memmem/dense", run_memmem, dense_block);
    benchmark::RegisterBenchmark("find_marker/start", run_find, start_block);
    benchmark::RegisterBenchmark("check/module_2KiB", run_check, small);
    benchmark::RegisterBenchmark("check/module_1MiB", run_check, mib);
    benchmark::RegisterBenchmark("check/module_4GiB", run_check, gib4);
    std::vector<std::string> roots;
    for (int t = 0; t < 8; ++t)
        roots.push_back(make_files("thread" + std::to_string(t), typical_module()));
    benchmark::RegisterBenchmark(
        "check/threads",
        [roots](benchmark::State& state) {
            run_check(state, roots[static_cast<size_t>(state.thread_index()) % roots.size()]);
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
    const std::string one = "check/threads/real_time/threads:1",
                      two = "check/threads/real_time/threads:2";
    if (reporter.throughputs.count(one) && reporter.throughputs.count(two))
        std::printf("%-46s %6.2f\n", "throughput, 2 threads / 1 thread",
                    reporter.throughputs[two] / reporter.throughputs[one]);
    std::printf("stack per call: %zu bytes (target under 6144)\n", stack_bytes_used(typical));
    benchmark::Shutdown();
    std::system((std::string("rm -rf ") + folder).c_str());
    return 0;
}
