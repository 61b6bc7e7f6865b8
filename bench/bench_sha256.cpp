// SHA-256's throughput on a 128 MiB file in the page cache: ours, read in large blocks, against
// sha256sum and openssl run on the same file.
#include "bench_sha256.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "sha256/sha256.h"
#include "sha256/sha256_blocks.h"
#include "write_all.h"

extern char** environ;

namespace bench_sha256 {

namespace {

// A whole number of READ_BLOCKs, 128 of them, so make_file's loop ends on exactly this size, which
// is also what the throughput counts per iteration.
constexpr size_t FILE_SIZE = size_t{128} << 20;
constexpr size_t READ_BLOCK = size_t{1} << 20;

// Random bytes, on the disk before any timed run, so that no writeback falls in one.
bool make_file(hashed_file* file) {
    // Each case calls this before its timed loop, and the first success serves the rest, so they
    // all hash the same bytes.
    if (file->made) return true;
    const int fd = open(file->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The constant seed gives the same bytes on every run of the benchmark.
    std::mt19937_64 generator(FILE_SIZE);
    std::vector<uint64_t> block(READ_BLOCK / 8);
    bool written = true;
    for (size_t at = 0; at < FILE_SIZE && written; at += READ_BLOCK) {
        for (uint64_t& word : block) word = generator();
        written = write_all(fd, reinterpret_cast<const char*>(block.data()), READ_BLOCK);
    }
    written = written && fsync(fd) == 0;
    // The descriptor is closed even after a failed write, and made is set only when the writes,
    // the fsync and the close all succeeded.
    file->made = close(fd) == 0 && written;
    return file->made;
}

// The file's digest by our code and the given engine, read in blocks of a mebibyte.
bool hash_file(const std::string& path, vcheck::sha256_engine engine, std::vector<char>* block,
               unsigned char (&digest)[vcheck::SHA256_SIZE]) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    vcheck::sha256_state s;
    vcheck::sha256_start_with(&s, vcheck::sha256_blocks_of(engine));
    ssize_t n;
    // The loop ends with n at 0 at the end of the file or -1 on a failed read; the return below
    // tells them apart, so a digest of a partly read file is not taken as a success.
    while ((n = read(fd, block->data(), block->size())) > 0)
        vcheck::sha256_add(&s, reinterpret_cast<const unsigned char*>(block->data()),
                           static_cast<size_t>(n));
    close(fd);
    vcheck::sha256_finish(&s, digest);
    return n == 0;
}

void run_ours(benchmark::State& state, hashed_file* file, vcheck::sha256_engine engine) {
    std::vector<char> block(READ_BLOCK);
    unsigned char digest[vcheck::SHA256_SIZE];
    // SkipWithError does not leave the function, but the loop below then runs no iterations.
    if (!make_file(file)) state.SkipWithError("cannot write the file to hash");
    for (auto _ : state) {
        if (!hash_file(file->path, engine, &block, digest)) {
            state.SkipWithError("cannot read the file to hash");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FILE_SIZE));
}

// The program on the file, its output to /dev/null; true when it exits 0.
bool run_program(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    // posix_spawnp takes pointers to non-const char; they point into words, which outlives the
    // call.
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child as descriptor 1, so this process keeps its own output and the child's
    // error messages still show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: child is set only when the spawn succeeded, and status can be read only
    // once waitpid has returned that child.
    return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void run_command(benchmark::State& state, hashed_file* file, std::vector<std::string> words) {
    if (!make_file(file)) state.SkipWithError("cannot write the file to hash");
    // words is this call's own copy, so a repeated run does not append the path twice.
    words.push_back(file->path);
    for (auto _ : state) {
        if (!run_program(words)) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FILE_SIZE));
}

// Whether a program of that name is on the PATH.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // For "/usr/bin:/bin", at goes 0, 9, 14: the first pass tries /usr/bin, the second finds no
    // colon and takes the end, 13, and 14 stops the loop.
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

// The library appends /real_time to the names of cases registered with UseRealTime, so this must
// match the names built in register_cases plus that suffix, or the ratios find no median.
std::string case_name(const char* who) {
    return std::string("sha256/") + who + "/128MiB/real_time";
}

void register_cases(hashed_file* file) {
    // Real time throughout: a program run costs this process next to nothing of its own.
    const auto ours = [file](const char* who, vcheck::sha256_engine engine) {
        benchmark::RegisterBenchmark((std::string("sha256/") + who + "/128MiB").c_str(), run_ours,
                                     file, engine)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    ours("ours", vcheck::sha256_best_engine());
    ours("ours_portable", vcheck::sha256_engine::portable);
    const auto program = [file](const char* who, std::vector<std::string> words) {
        // Without a case there is no median, and the reporter leaves out that ratio.
        if (!on_path(words[0])) return;
        benchmark::RegisterBenchmark((std::string("sha256/") + who + "/128MiB").c_str(),
                                     run_command, file, words)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    program("sha256sum", {"sha256sum"});
    program("openssl", {"openssl", "dgst", "-sha256"});
}

void remove_file(const hashed_file& file) {
    // When a filter left these cases out, made is still false and there is nothing to unlink.
    if (file.made) unlink(file.path.c_str());
}

}  // namespace bench_sha256
