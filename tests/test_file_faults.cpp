// The POSIX file layer under injected faults: interrupted and failing
// system calls, for the check and for the replace. The calls are replaced
// here and passed on to the C library.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <sys/utsname.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "check/version_record.h"
#include "file/file_read.h"
#include "replace/file_record.h"
#include "replace/replace.h"
#include "replace/version_file_line.h"
#include "replace/whole_file.h"
#include "replace_words.h"
#include "scratch.h"
#include "vcheck.h"

namespace {

// What the next calls do: fail with an errno, or deliver at most some bytes.
struct faults {
    int open_errno;           // the first open fails with this
    int module_open_errno;    // the first open of the module's name in its folder fails with this
    int fstat_errno;          // the first fstat fails with this
    int first_read_errno;     // the first read fails with this
    ssize_t first_read_most;  // the first read delivers at most this (0: all)
    int read_errno;           // every read after the first fails with this
    bool size_unknown;        // fstat reports a size of 0, as some file systems do
    ssize_t read_most;        // every read delivers at most this (0: all)
};
faults plan{};
int opens = 0;
int reads = 0;

// What a replace's writes meet: a failure once some bytes are written, a
// write that says it took more than it did, a failing flush or rename, a
// failing read of the given number, the system's copy refused or failing
// part-way, or a volume without locks.
struct write_faults {
    ssize_t fail_after;  // bytes written before writes fail (0: never)
    int write_errno;
    ssize_t lie_after;  // bytes written before writes claim more than they take
    int fsync_errno;
    int rename_errno;
    int fail_read;   // the read of this number fails with EIO (0: none)
    int copy_errno;    // copy_file_range fails with this after its first piece
    int lock_errno;    // flock fails with this
    int unlink_errno;  // unlinkat fails with this
    int folder_fsync_errno;  // fsync of a folder fails with this
};
write_faults write_plan{};
ssize_t written = 0;

// What the copy's own calls meet: every read interrupted once before it
// runs, writes that take at most some bytes, or nothing once some are
// written, fstat failing on the copy once it holds bytes, and the system's
// copy refused, so that reads and writes do the copying.
struct copy_faults {
    bool interrupt_reads;
    ssize_t write_most;        // each write takes at most this (0: all)
    bool writes_take_nothing;  // once nothing_after bytes are written
    ssize_t nothing_after;
    int copy_fstat_errno;
    bool system_copy_refused;
    unsigned long volume_type;  // the volume's type as fstatfs gives it (0: NFS's)
};
copy_faults copy_plan{};
int system_copies = 0;  // copy_file_range calls that reached the system
bool interrupted = false;  // the last read was interrupted: this one runs

// What a replace did last, in order, each with the path of the descriptor
// it was done on: "flock PATH", "rename PATH" (the name it renamed to) and
// "fsync PATH".
std::vector<std::string> steps;
bool recording = false;
int synced_folder = -1;  // the last descriptor fsynced that is a folder

// Descriptors 0 to 2 are the test's own output.
bool planned_for(int fd) {
    return fd > 2;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The path that a descriptor is open on, or "" when it is not open.
std::string path_of(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// A copy by its name, or one made unnamed and linked in later, which /proc
// shows by its first, unnamed entry.
bool is_copy(int fd) {
    const std::string path = path_of(fd);
    const auto ends_with = [&](const std::string& end) {
        return path.size() > end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
    };
    return ends_with(".tmp") || (path.find("/#") != std::string::npos && ends_with(" (deleted)"));
}

void record(const char* what, const std::string& path) {
    if (recording) steps.push_back(std::string(what) + " " + path);
}

// Where a clean-up runs at the next lock of a copy, and what it removed.
std::string sweep_folder;
int32_t swept = -1;

using scratch::names_in;

}  // namespace

extern "C" {

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    ++opens;
    if (plan.open_errno) {
        errno = plan.open_errno;
        plan.open_errno = 0;
        return -1;
    }
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

// The module's name opened in its folder, as the replace opens it.
int open_in_folder(const char* symbol, int dir, const char* name, int flags, mode_t mode) {
    if (plan.module_open_errno && strcmp(name, "korlam.nlm") == 0) {
        errno = plan.module_open_errno;
        plan.module_open_errno = 0;
        return -1;
    }
    const auto real = next<int (*)(int, const char*, int, ...)>(symbol);
    return real(dir, name, flags, mode);
}

int openat64(int dir, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    return open_in_folder("openat64", dir, name, flags, mode);
}

int openat(int dir, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    return open_in_folder("openat", dir, name, flags, mode);
}

int fstat64(int fd, struct stat64* info) {
    if (plan.fstat_errno) {
        errno = plan.fstat_errno;
        plan.fstat_errno = 0;
        return -1;
    }
    static const auto real = next<int (*)(int, struct stat64*)>("fstat64");
    const int result = real(fd, info);
    if (plan.size_unknown) info->st_size = 0;
    if (copy_plan.copy_fstat_errno && result == 0 && info->st_size > 0 && is_copy(fd)) {
        errno = copy_plan.copy_fstat_errno;
        copy_plan.copy_fstat_errno = 0;
        return -1;
    }
    return result;
}

// The replace's own fstat, which it calls without the large-file name.
int fstat(int fd, struct stat* info) noexcept {
    static const auto real = next<int (*)(int, struct stat*)>("fstat");
    const int result = real(fd, info);
    if (copy_plan.copy_fstat_errno && result == 0 && info->st_size > 0 && is_copy(fd)) {
        errno = copy_plan.copy_fstat_errno;
        copy_plan.copy_fstat_errno = 0;
        return -1;
    }
    return result;
}

ssize_t read(int fd, void* buffer, size_t size) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (copy_plan.interrupt_reads && planned_for(fd)) {
        interrupted = !interrupted;
        if (interrupted) {
            errno = EINTR;
            return -1;
        }
    }
    const int n = ++reads;
    if (n == write_plan.fail_read && planned_for(fd)) {
        errno = EIO;
        return -1;
    }
    if (n == 1 && plan.first_read_errno) {
        errno = plan.first_read_errno;
        return -1;
    }
    if (n > 1 && plan.read_errno) {
        errno = plan.read_errno;
        return -1;
    }
    if (n == 1 && plan.first_read_most && size > static_cast<size_t>(plan.first_read_most))
        size = static_cast<size_t>(plan.first_read_most);
    if (plan.read_most && size > static_cast<size_t>(plan.read_most))
        size = static_cast<size_t>(plan.read_most);
    return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (!planned_for(fd)) return real(fd, buffer, size);
    if (copy_plan.writes_take_nothing && written >= copy_plan.nothing_after) return 0;
    if (copy_plan.write_most && size > static_cast<size_t>(copy_plan.write_most))
        size = static_cast<size_t>(copy_plan.write_most);
    if (write_plan.fail_after && written >= write_plan.fail_after) {
        errno = write_plan.write_errno;
        return -1;
    }
    if (write_plan.lie_after && written >= write_plan.lie_after) {
        written += static_cast<ssize_t>(size);
        return static_cast<ssize_t>(size);
    }
    const ssize_t n = real(fd, buffer, size);
    if (n > 0) written += n;
    return n;
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (write_plan.fsync_errno) {
        errno = write_plan.fsync_errno;
        return -1;
    }
    static const auto real_fstat = next<int (*)(int, struct stat64*)>("fstat64");
    struct stat64 info;
    if (write_plan.folder_fsync_errno && real_fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = write_plan.folder_fsync_errno;
        return -1;
    }
    const int result = real(fd);
    if (recording && result == 0 && real_fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        synced_folder = fd;
    record("fsync", path_of(fd));
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    if (write_plan.rename_errno) {
        errno = write_plan.rename_errno;
        return -1;
    }
    const int result = real(from_dir, from, to_dir, to);
    if (result == 0) record("rename", path_of(to_dir) + "/" + to);
    return result;
}

// The system's copy under the same plan: refused where reads and writes are
// to fail, so that they meet the fault; one piece, then copy_errno, if planned.
ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t size,
                        unsigned flags) noexcept {
    static const auto real =
        next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    if (write_plan.fail_after || write_plan.lie_after || write_plan.fail_read ||
        copy_plan.system_copy_refused || copy_plan.write_most || copy_plan.writes_take_nothing) {
        errno = ENOSYS;
        return -1;
    }
    if (write_plan.copy_errno && written > 0) {
        errno = write_plan.copy_errno;
        return -1;
    }
    if (write_plan.copy_errno) size = 10000;
    ++system_copies;
    const ssize_t n = real(in, in_at, out, out_at, size, flags);
    if (n > 0) written += n;
    return n;
}

// Every volume of the planned type: NFS's unless planned, whose server
// copies within itself, so that the system's copy meets the plan.
constexpr unsigned long NFS_TYPE = 0x6969;
unsigned long planned_volume_type() {
    return copy_plan.volume_type != 0 ? copy_plan.volume_type : NFS_TYPE;
}

int fstatfs(int fd, struct statfs* info) noexcept {
    static const auto real = next<int (*)(int, struct statfs*)>("fstatfs");
    const int result = real(fd, info);
    if (result == 0) info->f_type = static_cast<__fsword_t>(planned_volume_type());
    return result;
}

int fstatfs64(int fd, struct statfs64* info) noexcept {
    static const auto real = next<int (*)(int, struct statfs64*)>("fstatfs64");
    const int result = real(fd, info);
    if (result == 0) info->f_type = static_cast<__fsword_t>(planned_volume_type());
    return result;
}

int unlinkat(int dir, const char* name, int flags) noexcept {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    if (write_plan.unlink_errno) {
        errno = write_plan.unlink_errno;
        return -1;
    }
    return real(dir, name, flags);
}

int flock(int fd, int operation) noexcept {
    static const auto real = next<int (*)(int, int)>("flock");
    // Another run's clean-up, in the moment between a copy's making and its lock.
    if (!sweep_folder.empty() && is_copy(fd)) {
        const int dir = open(sweep_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        sweep_folder.clear();
        swept = vcheck::remove_stale_copies(vcheck::module_folder{dir, nullptr, 0});
        close(dir);
    }
    if (write_plan.lock_errno) {
        errno = write_plan.lock_errno;
        return -1;
    }
    if (operation & LOCK_EX) record("flock", path_of(fd));
    return real(fd, operation);
}
}

namespace {

struct fault_case {
    const char* name;
    faults planned;
    int32_t expected;
};

void PrintTo(const fault_case& c, std::ostream* os) {
    *os << c.name;
}

// The fault that each case plans, one field at a time.
constexpr faults fail_open(int error) {
    faults f{};
    f.open_errno = error;
    return f;
}
constexpr faults fail_fstat(int error) {
    faults f{};
    f.fstat_errno = error;
    return f;
}
constexpr faults fail_first_read(int error) {
    faults f{};
    f.first_read_errno = error;
    return f;
}
// A first read of at most bytes, then reads that fail with then_errno, if any.
constexpr faults first_read_of(ssize_t bytes, int then_errno = 0) {
    faults f{};
    f.first_read_most = bytes;
    f.read_errno = then_errno;
    return f;
}
constexpr faults size_unknown(faults f = {}) {
    f.size_unknown = true;
    return f;
}

const fault_case fault_cases[] = {
    {"open_interrupted", fail_open(EINTR), 0},
    {"read_interrupted", fail_first_read(EINTR), 0},
    {"open_fails", fail_open(EACCES), 1},
    {"fstat_fails", fail_fstat(EIO), 1},
    // The module arrives in pieces: a 5-byte read, then the rest.
    {"read_in_pieces", first_read_of(5), 0},
    // The read fails after 5 bytes: no record in the head that was delivered.
    {"read_fails_part_way", first_read_of(5, EIO), 1},
    {"read_fails_at_once", fail_first_read(EIO), 1},
    {"size_unknown_is_read", size_unknown(), 0},
    // The end of a file of unknown size comes right after an interrupted read.
    {"interrupted_then_end_size_unknown", size_unknown(fail_first_read(EINTR)), 0},
    // A read of one byte is a short read like any other: reading goes on.
    {"one_byte_then_the_rest", first_read_of(1), 0},
};

class FileFaults : public testing::TestWithParam<fault_case> {};

TEST_P(FileFaults, AnswerAndNothingLeftOpen) {
    scratch::install_pair pair;
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    const long open_before = scratch::open_file_count();
    plan = GetParam().planned;
    reads = 0;
    const int32_t result = pair.check();
    plan = faults{};
    EXPECT_EQ(result, GetParam().expected);
    EXPECT_EQ(scratch::open_file_count(), open_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileFaults, testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller that closed its standard input gets descriptor 0 for our open.
TEST(FileLayer, DescriptorZeroIsAFileLikeAnyOther) {
    for (const int open_errno : {0, EINTR}) {
        scratch::install_pair pair;
        pair.write_versions({4, 2, 7}, {4, 2, 7});
        const int saved = dup(0);
        close(0);
        plan.open_errno = open_errno;
        const int32_t result = pair.check();
        plan = faults{};
        const bool zero_left_open = fcntl(0, F_GETFD) != -1;
        if (saved >= 0) {
            dup2(saved, 0);
            close(saved);
        }
        EXPECT_EQ(result, 0) << "open errno " << open_errno;
        EXPECT_FALSE(zero_left_open) << "open errno " << open_errno;
    }
}

TEST(FileLayer, LongFileInShortPiecesFillsTheHeadExactly) {
    scratch::folder dir;
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    scratch::write_file(dir.path / "long", bytes);
    vcheck::file_handle file{};
    ASSERT_TRUE(vcheck::open_existing_file((dir.path / "long").c_str(), &file));
    // Guard bytes after the head show any write past it.
    unsigned char buffer[vcheck::HEAD_SIZE + 64];
    memset(buffer, 0xa5, sizeof buffer);
    plan.read_most = 5;  // 2048 is not a multiple of 5: the last read must ask for 3
    reads = 0;
    const int32_t got = vcheck::read_head(file, buffer, vcheck::HEAD_SIZE);
    plan = faults{};
    vcheck::close_file(file);
    EXPECT_EQ(got, vcheck::HEAD_SIZE);
    EXPECT_EQ(reads, (vcheck::HEAD_SIZE + 4) / 5) << "reads that stop at the head";
    EXPECT_EQ(memcmp(buffer, bytes.data(), vcheck::HEAD_SIZE), 0);
    for (size_t i = vcheck::HEAD_SIZE; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xa5) << i;
}

// The check's system calls, counted: a file is read up to the size seen when
// it was opened, or up to the head, and never once more to find its end.
TEST(SystemCalls, OneReadPerFileUpToItsKnownEndOrTheHead) {
    const std::string record = scratch::module_bytes({4, 2, 7});
    for (const size_t size : {1, 2, 24, 2047, 2048, 2049, 100000}) {
        SCOPED_TRACE(size);
        scratch::install_pair pair;
        std::string module = record;
        module.resize(size, 'z');
        pair.write(module, scratch::version_record(4, 2, 7));
        opens = reads = 0;
        pair.check();
        EXPECT_EQ(opens, 2);
        EXPECT_EQ(reads, 2);
    }
}

// A path that cannot be composed is never opened, not even as "".
TEST(SystemCalls, NoOpenForAPrefixThatIsNullOrTooLong) {
    scratch::install_pair pair;
    pair.write_versions({4, 2, 7}, {4, 2, 7});
    const std::string root = pair.root_prefix();
    const std::string version_dir = pair.version_dir_prefix();
    const std::string too_long(600, 'x');
    struct {
        const char* root;
        const char* version_dir;
        int opens;
    } const cases[] = {
        {nullptr, version_dir.c_str(), 0},
        {too_long.c_str(), version_dir.c_str(), 0},
        {root.c_str(), nullptr, 1},
        {root.c_str(), too_long.c_str(), 1},
    };
    for (const auto& c : cases) {
        opens = reads = 0;
        v_check(c.root, c.version_dir);
        EXPECT_EQ(opens, c.opens) << (c.root ? "root given" : "no root");
        EXPECT_EQ(reads, 0);
    }
}

// The replace under failing writes, flushes, renames and reads: the module
// as it was, the failing step named with the system's error, no copy left
// behind and nothing left open.
struct replace_fault_case {
    const char* name;
    write_faults planned;
    vcheck::replace_step expected;
    int error;
};

void PrintTo(const replace_fault_case& c, std::ostream* os) {
    *os << c.name;
}

using vcheck::replace_step;
// The reads of an older module's replace: the check's two, then the module file's.
constexpr int SECOND_SOURCE_READ = 4;
const replace_fault_case replace_fault_cases[] = {
    {"volume_full_part_way", {40000, ENOSPC, 0, 0, 0, 0, 0, 0, 0, 0}, replace_step::temp_unwritten,
     ENOSPC},
    {"quota_at_once", {1, EDQUOT, 0, 0, 0, 0, 0, 0, 0, 0}, replace_step::temp_unwritten, EDQUOT},
    {"writes_that_say_more_than_they_take",
     {0, 0, 40000, 0, 0, 0, 0, 0, 0, 0},
     replace_step::temp_short,
     0},
    {"flush_fails", {0, 0, 0, EIO, 0, 0, 0, 0, 0, 0}, replace_step::temp_unflushed, EIO},
    {"rename_fails", {0, 0, 0, 0, EXDEV, 0, 0, 0, 0, 0}, replace_step::swap_failed, EXDEV},
    {"module_file_unreadable_part_way",
     {0, 0, 0, 0, 0, SECOND_SOURCE_READ, 0, 0, 0, 0},
     replace_step::source_unread,
     EIO},
    {"system_copy_fails_part_way",
     {0, 0, 0, 0, 0, 0, ENOSPC, 0, 0, 0},
     replace_step::temp_unwritten,
     ENOSPC},
};

class ReplaceFaults : public testing::TestWithParam<replace_fault_case> {};

TEST_P(ReplaceFaults, LeaveTheModuleAsItWas) {
    scratch::install_pair pair;
    const std::string old = scratch::module_bytes({4, 2, 7});
    std::string shipped = "MZ " + scratch::module_bytes({4, 3, 0});
    shipped.resize(300000, 'z');
    pair.write(old, scratch::version_record(4, 3, 0));
    const std::filesystem::path source = pair.version_dir / "korlam.nlm";
    scratch::write_file(source, shipped);
    const long open_before = scratch::open_file_count();
    vcheck::replace_report report;
    written = 0;
    reads = 0;
    write_plan = GetParam().planned;
    vcheck::replace_module(source.c_str(), pair.root_prefix().c_str(), pair.version_dir_prefix().c_str(),
                           &report);
    write_plan = write_faults{};
    EXPECT_EQ(report.step, GetParam().expected);
    EXPECT_EQ(report.error, static_cast<vcheck::system_error>(GetParam().error));
    EXPECT_EQ(scratch::open_file_count(), open_before);
    std::ifstream in(pair.module_file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    size_t names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pair.root / "system")) {
        EXPECT_EQ(entry.path().filename(), "korlam.nlm");
        ++names;
    }
    EXPECT_EQ(names, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceFaults, testing::ValuesIn(replace_fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Faults the replace goes on through: the system's copy refused part-way
// (the rest by read and write), and a volume without locks (said in the report).
TEST(ReplaceFaults, CopyRefusedPartWayOrNoLocksStillInstallWhole) {
    struct {
        const char* name;
        write_faults planned;
        vcheck::lock_state lock;
    } const cases[] = {
        {"copy_refused_part_way", {0, 0, 0, 0, 0, 0, EXDEV, 0, 0, 0}, vcheck::lock_state::held},
        {"no_locks", {0, 0, 0, 0, 0, 0, 0, ENOLCK, 0, 0}, vcheck::lock_state::exclusive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::install_pair pair;
        std::string shipped = "MZ " + scratch::module_bytes({4, 3, 0});
        for (size_t i = 0; shipped.size() < 300001; ++i) shipped += static_cast<char>('a' + i % 26);
        pair.write(scratch::module_bytes({4, 2, 7}), scratch::version_record(4, 3, 0));
        const std::filesystem::path source = pair.version_dir / "korlam.nlm";
        scratch::write_file(source, shipped);
        vcheck::replace_report report;
        written = 0;
        write_plan = c.planned;
        vcheck::replace_module(source.c_str(), pair.root_prefix().c_str(),
                               pair.version_dir_prefix().c_str(), &report);
        write_plan = write_faults{};
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_EQ(report.lock, c.lock);
        std::ifstream in(pair.module_file(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), shipped);
        EXPECT_EQ(names_in(pair.root / "system"), std::vector<std::string>{"korlam.nlm"});
    }
}

// On a volume that refuses flock, replaces at once are still ordered by the
// lock's name: whatever the order, the highest version ends whole, and
// neither a lock nor a copy is left.
TEST(ReplaceFaults, WithoutFlockRunsAtOnceEndWithTheHighest) {
    const vcheck::version_triple versions[] = {{4, 3, 0}, {4, 5, 0}, {4, 6, 0}, {4, 4, 0}};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        scratch::install_pair pair;
        pair.write(scratch::module_bytes({4, 2, 7}), scratch::version_record(4, 2, 7));
        std::vector<std::filesystem::path> media;
        for (const auto& v : versions) {
            const auto dir = pair.base.path / ("media" + std::to_string(v.minor));
            scratch::write_file(dir / "korlam.nlm", scratch::big_module(v));
            scratch::write_file(dir / "korlam.ver", scratch::version_record(v));
            media.push_back(dir);
        }
        write_plan = write_faults{};
        write_plan.lock_errno = ENOLCK;
        std::vector<std::thread> runs;
        vcheck::replace_report reports[4];
        for (size_t i = 0; i < 4; ++i) {
            const size_t at = (i + static_cast<size_t>(round)) % 4;
            runs.emplace_back([&, at] {
                const std::string file = (media[at] / "korlam.nlm").string(),
                                  version_dir = media[at].string() + "/";
                vcheck::replace_module(file.c_str(), pair.root_prefix().c_str(),
                                       version_dir.c_str(), &reports[at]);
            });
        }
        for (auto& run : runs) run.join();
        write_plan = write_faults{};
        for (const auto& r : reports) EXPECT_FALSE(vcheck::replace_failed(r.step));
        std::ifstream in(pair.module_file(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  scratch::big_module({4, 6, 0}));
        EXPECT_EQ(names_in(pair.root / "system"), std::vector<std::string>{"korlam.nlm"});
    }
}

// Without flock, what stands at the lock's name and the copies beside the
// module are told by who made them: a killed run's are taken over or
// removed, a live run's are waited for or kept, a stranger's never touched.
TEST(ReplaceFaults, WithoutFlockWhatKilledRunsLeftIsTakenOver) {
    utsname names{};
    uname(&names);
    std::string boot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    // A process number no system gives out, and so gone.
    const std::string gone_lock = "vcheck lock " + std::string(names.nodename) + " " + boot +
                                  " 1073741823\n";
    const std::string gone_copy = "korlam.nlm.3fffffff00000001.tmp";
    char own_token[20];
    snprintf(own_token, sizeof own_token, "%08lx00000001", static_cast<unsigned long>(getpid()));
    const std::string live_copy = "korlam.nlm." + std::string(own_token) + ".tmp";
    const struct {
        const char* name;
        std::string lock;   // at the lock's name
        bool lock_old;      // made a minute ago
        bool hard_link;     // a second name for it, which stays
        vcheck::lock_state state;
        bool lock_kept;
    } cases[] = {
        {"gone_run", gone_lock, false, false, vcheck::lock_state::exclusive, false},
        {"empty_and_old", "", true, false, vcheck::lock_state::exclusive, false},
        {"a_strangers_text", "not a lock of ours\n", true, false, vcheck::lock_state::name_taken,
         true},
        {"a_hard_link_to_a_gone_runs", gone_lock, false, true, vcheck::lock_state::name_taken,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::install_pair pair;
        pair.write(scratch::module_bytes({4, 2, 7}), scratch::version_record(4, 3, 0));
        const std::filesystem::path source = pair.version_dir / "korlam.nlm";
        scratch::write_file(source, scratch::big_module({4, 3, 0}));
        const std::filesystem::path system = pair.root / "system", lock = system / "korlam.nlm.lock";
        scratch::write_file(lock, c.lock);
        scratch::write_file(system / gone_copy, "killed");
        scratch::write_file(system / live_copy, "live");
        const timespec old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
        for (const std::string& name : {gone_copy, live_copy})
            utimensat(AT_FDCWD, (system / name).c_str(), old, 0);
        if (c.lock_old) utimensat(AT_FDCWD, lock.c_str(), old, 0);
        if (c.hard_link) std::filesystem::create_hard_link(lock, pair.base.path / "victim");
        write_plan = write_faults{};
        write_plan.lock_errno = ENOLCK;
        vcheck::replace_report report;
        vcheck::replace_module(source.c_str(), pair.root_prefix().c_str(),
                               pair.version_dir_prefix().c_str(), &report);
        write_plan = write_faults{};
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_EQ(report.lock, c.state);
        EXPECT_EQ(report.stale_removed, 1);
        std::vector<std::string> left{"korlam.nlm", live_copy};
        if (c.lock_kept) left.push_back("korlam.nlm.lock");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(names_in(system), left);
        if (c.lock_kept) {
            EXPECT_EQ(scratch::contents(lock), c.lock);
        }
    }
}

// A failed swap whose copy cannot be deleted either names the copy.
TEST(ReplaceFaults, ACopyThatCannotBeDeletedIsNamed) {
    scratch::install_pair pair;
    pair.write(scratch::module_bytes({4, 2, 7}), scratch::version_record(4, 3, 0));
    const std::filesystem::path source = pair.version_dir / "korlam.nlm";
    scratch::write_file(source, "MZ " + scratch::module_bytes({4, 3, 0}));
    vcheck::replace_report report;
    write_plan = write_faults{};
    write_plan.rename_errno = EXDEV;
    write_plan.unlink_errno = EBUSY;
    vcheck::replace_module(source.c_str(), pair.root_prefix().c_str(),
                           pair.version_dir_prefix().c_str(), &report);
    write_plan = write_faults{};
    EXPECT_EQ(report.step, replace_step::swap_failed);
    EXPECT_TRUE(report.copy_left);
    char line[words::REPLACE_ANSWER_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    EXPECT_NE(strstr(line, ("; the copy " + std::string(report.temp_path) + " could not be deleted")
                               .c_str()),
              nullptr)
        << line;
    std::filesystem::remove(report.temp_path);
}

std::string answer_of(const vcheck::replace_report& report) {
    char line[words::REPLACE_ANSWER_CAPACITY];
    words::replace_answer(report, line, sizeof line);
    return line;
}

// The system's words for an error as a failure gives them.
std::string system_words(int error) {
    return ": " + std::string(strerror(error)) + " (errno " + std::to_string(error) + ")";
}

// The file a failed step was about: the copy, the module file or the module.
std::string failing_file(const vcheck::replace_report& r) {
    switch (r.step) {
        case replace_step::temp_unwritten:
        case replace_step::temp_unflushed:
        case replace_step::temp_short:
            return r.temp_path;
        case replace_step::source_unread:
            return r.module_file;
        default:
            return r.check.module_path;
    }
}

// Each failure's words name the file it was about and give the system's
// words for its error.
TEST_P(ReplaceFaults, SayWhichFileAndTheSystemsWords) {
    scratch::install_pair pair;
    std::string shipped = "MZ " + scratch::module_bytes({4, 3, 0});
    shipped.resize(300000, 'z');
    pair.write(scratch::module_bytes({4, 2, 7}), scratch::version_record(4, 3, 0));
    const std::filesystem::path source = pair.version_dir / "korlam.nlm";
    scratch::write_file(source, shipped);
    vcheck::replace_report report;
    written = 0;
    reads = 0;
    write_plan = GetParam().planned;
    vcheck::replace_module(source.c_str(), pair.root_prefix().c_str(),
                           pair.version_dir_prefix().c_str(), &report);
    write_plan = write_faults{};
    const std::string line = answer_of(report);
    EXPECT_EQ(line.rfind("error: ", 0), 0u) << line;
    EXPECT_NE(line.find(failing_file(report)), std::string::npos) << line;
    if (GetParam().error != 0) {
        EXPECT_NE(line.find(system_words(GetParam().error)), std::string::npos) << line;
    } else {
        EXPECT_EQ(line.find(system_words(0)), std::string::npos) << line;
    }
    const std::string end = "; the installed module is as it was";
    EXPECT_EQ(line.compare(line.size() - end.size(), end.size(), end), 0) << line;
}

// A machine whose module file is size bytes: the record, then bytes that
// differ from one offset to the next, so that a copy that starts a block
// or a write again from the wrong place shows; over an older module, or a
// torn one (the module file's first two thirds).
struct copy_machine {
    scratch::install_pair pair;
    std::filesystem::path source = pair.version_dir / "korlam.nlm";
    std::string shipped = "MZ " + scratch::module_bytes({4, 3, 0});
    std::string installed;

    copy_machine(size_t size, bool torn) {
        uint32_t x = static_cast<uint32_t>(size);
        while (shipped.size() < size) {
            x = x * 1103515245u + 12345u;
            shipped += static_cast<char>(x >> 16);
        }
        installed = torn ? shipped.substr(0, size * 2 / 3) : scratch::module_bytes({4, 2, 7});
        pair.write(installed, scratch::version_record(4, 3, 0));
        scratch::write_file(source, shipped);
    }
    // A torn module holds the record and is shorter than the module file.
    bool holds_record() const { return installed.size() >= 24; }
    vcheck::replace_report replace() const {
        vcheck::replace_report report;
        written = 0;
        interrupted = false;
        vcheck::replace_module(source.c_str(), pair.root_prefix().c_str(),
                               pair.version_dir_prefix().c_str(), &report);
        copy_plan = copy_faults{};
        return report;
    }
    std::string module() const {
        std::ifstream in(pair.module_file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(pair.root / "system"))
            found.push_back(entry.path().filename().string());
        return found;
    }
    // After a failed replace: nothing left open, the module as it was, no copy beside it.
    void expect_left_as_it_was(long open_before) const {
        EXPECT_EQ(scratch::open_file_count(), open_before);
        EXPECT_TRUE(module() == installed) << "the module is not as it was";
        EXPECT_EQ(names(), std::vector<std::string>{"korlam.nlm"});
    }
};

// A folder whose flush fails after the rename: the new module stands, and
// the words say so and that a power cut may bring back the old one.
TEST(ReplaceFaults, AFolderFlushThatFailsAfterTheRenameIsTold) {
    const copy_machine m(300001, false);
    write_plan = write_faults{};
    write_plan.folder_fsync_errno = EIO;
    const vcheck::replace_report report = m.replace();
    write_plan = write_faults{};
    EXPECT_EQ(report.step, replace_step::folder_unflushed);
    EXPECT_EQ(report.error, static_cast<vcheck::system_error>(EIO));
    EXPECT_TRUE(vcheck::replace_failed(report.step));
    EXPECT_TRUE(m.module() == m.shipped) << "the new module does not stand";
    EXPECT_EQ(m.names(), std::vector<std::string>{"korlam.nlm"});
    EXPECT_EQ(answer_of(report), "error: the new module stands at " +
                                     std::string(report.check.module_path) +
                                     ", but its folder could not be flushed" + system_words(EIO) +
                                     "; a power cut may bring back the old one: run the install "
                                     "again");
}

// Around the copy's block of 131072 bytes: a module file of one block, of
// exactly two, one byte past them; by the system's copy, by blocks, in
// writes of 1000 bytes, and with every read interrupted once before it runs.
constexpr unsigned long EXT4_TYPE = 0xEF53;

// The system's copy only where the volume copies within itself, server-side:
// NFS and SMB's three types; by blocks on a local volume.
TEST(CopyFaults, TheSystemsCopyOnlyWhereTheServerCopies) {
    const struct {
        const char* name;
        unsigned long type;
        bool system_copy;
    } cases[] = {
        {"nfs", NFS_TYPE, true},       {"smb2", 0xFE534D42, true}, {"cifs", 0xFF534D42, true},
        {"smb", 0x517B, true},         {"ext4", EXT4_TYPE, false}, {"tmpfs", 0x01021994, false},
        {"btrfs", 0x9123683E, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const copy_machine m(300001, false);
        copy_plan = copy_faults{};
        copy_plan.volume_type = c.type;
        system_copies = 0;
        const vcheck::replace_report report = m.replace();
        copy_plan = copy_faults{};
        EXPECT_EQ(report.step, replace_step::replaced);
        EXPECT_EQ(system_copies > 0, c.system_copy);
        EXPECT_TRUE(m.module() == m.shipped) << "the module is not the module file";
    }
}

TEST(CopyFaults, EverySizeIsCopiedWholeHoweverTheCopyGoes) {
    const size_t sizes[] = {24,     32768,  65537,  131071, 131072,
                            131073, 196608, 262143, 262144, 300001};
    // A server's volume copies within itself; on a local one the copy goes
    // by blocks, the system's copy never asked.
    const struct {
        const char* name;
        copy_faults faults;
        bool system_copy;
    } modes[] = {
        {"by_the_systems_copy", {false, 0, false, 0, 0, false, 0}, true},
        {"by_blocks", {false, 0, false, 0, 0, true, 0}, false},
        {"on_an_ext4_volume", {false, 0, false, 0, 0, false, EXT4_TYPE}, false},
        {"in_writes_of_1000_bytes", {false, 1000, false, 0, 0, true, 0}, false},
        {"reads_interrupted", {true, 0, false, 0, 0, false, 0}, true},
        {"reads_interrupted_by_blocks_in_writes_of_1000_bytes",
         {true, 1000, false, 0, 0, true, 0}, false},
    };
    for (const size_t size : sizes) {
        for (const bool torn : {false, true}) {
            for (const auto& mode : modes) {
                SCOPED_TRACE(std::to_string(size) + (torn ? " over a torn module " : " ") +
                             mode.name);
                const copy_machine m(size, torn);
                if (torn && !m.holds_record()) continue;
                copy_plan = mode.faults;
                system_copies = 0;
                const vcheck::replace_report report = m.replace();
                // The first block is written as it was read, the rest copied.
                EXPECT_EQ(system_copies > 0, mode.system_copy && size >= 131072);
                EXPECT_EQ(report.step, replace_step::replaced);
                EXPECT_EQ(report.compared.verdict, torn ? vcheck::module_verdict::torn
                                                        : vcheck::module_verdict::not_compared);
                EXPECT_EQ(report.bytes, static_cast<int64_t>(size));
                EXPECT_TRUE(m.module() == m.shipped) << "the module is not the module file";
                EXPECT_EQ(m.names(), std::vector<std::string>{"korlam.nlm"});
            }
        }
    }
}

// A write that takes nothing would loop for ever: the volume is full, at
// once or part-way, and the words say so of the copy.
TEST(CopyFaults, AWriteThatTakesNothingIsAFullVolume) {
    const struct {
        const char* name;
        ssize_t after;
        bool interrupt_reads;
    } cases[] = {
        {"at_once", 0, false},
        {"part_way", 40000, false},
        {"part_way_with_reads_interrupted", 40000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const copy_machine m(300001, false);
        const long open_before = scratch::open_file_count();
        copy_plan = copy_faults{c.interrupt_reads, 0, true, c.after, 0, true, 0};
        const vcheck::replace_report report = m.replace();
        EXPECT_EQ(report.step, replace_step::temp_unwritten);
        EXPECT_EQ(report.error, static_cast<vcheck::system_error>(ENOSPC));
        m.expect_left_as_it_was(open_before);
        EXPECT_NE(answer_of(report).find("error: cannot write the copy " +
                                         std::string(report.temp_path) + system_words(ENOSPC) +
                                         "; the installed module is as it was"),
                  std::string::npos)
            << answer_of(report);
    }
}

// A copy whose size cannot be read back is never taken for a whole one.
TEST(CopyFaults, ACopyWhoseSizeCannotBeReadIsNeverInstalled) {
    for (const bool by_blocks : {false, true}) {
        SCOPED_TRACE(by_blocks ? "by blocks" : "by the system's copy");
        const copy_machine m(100001, false);
        const long open_before = scratch::open_file_count();
        copy_plan = copy_faults{false, 0, false, 0, EIO, by_blocks, 0};
        const vcheck::replace_report report = m.replace();
        EXPECT_EQ(report.step, replace_step::temp_short);
        EXPECT_EQ(report.error, static_cast<vcheck::system_error>(EIO));
        m.expect_left_as_it_was(open_before);
        EXPECT_NE(answer_of(report).find("the copy " + std::string(report.temp_path)),
                  std::string::npos)
            << answer_of(report);
        EXPECT_NE(answer_of(report).find(strerror(EIO)), std::string::npos) << answer_of(report);
    }
}

// A lock that fails for another reason than a volume without locks stops
// the replace, in the system's words.
TEST(ReplaceFaults, ALockThatFailsLeavesTheModuleInTheSystemsWords) {
    const copy_machine m(100001, false);
    write_plan = write_faults{};
    write_plan.lock_errno = EIO;
    const vcheck::replace_report report = m.replace();
    write_plan = write_faults{};
    EXPECT_EQ(report.step, replace_step::lock_unheld);
    EXPECT_EQ(report.lock, vcheck::lock_state::failed);
    EXPECT_EQ(report.error, static_cast<vcheck::system_error>(EIO));
    EXPECT_TRUE(m.module() == m.installed) << "the module is not as it was";
    EXPECT_NE(answer_of(report).find("error: cannot lock the replace of " +
                                     m.pair.module_file().string() + system_words(EIO)),
              std::string::npos)
        << answer_of(report);
}

// From a relative root, the lock and every lock a replace takes are in the
// module's own folder, and that folder is synced after the rename, through
// a descriptor that is closed once the replace is done.
TEST(ReplaceSteps, TheLockAndTheSyncAreTheModulesOwnFolders) {
    const copy_machine m(100001, false);
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(m.pair.base.path);
    const long open_before = scratch::open_file_count();
    steps.clear();
    synced_folder = -1;
    recording = true;
    vcheck::replace_report report;
    vcheck::replace_module("update/korlam.nlm", "server/", "update/", &report);
    recording = false;
    std::filesystem::current_path(cwd);
    EXPECT_EQ(report.step, replace_step::replaced);
    EXPECT_EQ(m.module(), m.shipped);
    const std::string system = std::filesystem::canonical(m.pair.root / "system").string();
    const auto at = [](const std::string& step) {
        return std::find(steps.begin(), steps.end(), step) - steps.begin();
    };
    const auto count = static_cast<std::ptrdiff_t>(steps.size());
    EXPECT_LT(at("flock " + system + "/korlam.nlm.lock"), count);
    for (const std::string& step : steps) {
        if (step.rfind("flock ", 0) == 0) {
            EXPECT_EQ(std::filesystem::path(step.substr(6)).parent_path(), system) << step;
        }
    }
    const auto renamed = at("rename " + system + "/korlam.nlm");
    ASSERT_LT(renamed, count);
    EXPECT_LT(std::find(steps.begin() + renamed, steps.end(), "fsync " + system) - steps.begin(),
              count)
        << "the folder is not synced after the rename";
    EXPECT_NE(synced_folder, -1);
    EXPECT_NE(path_of(synced_folder), system) << "the synced folder is still open";
    EXPECT_EQ(scratch::open_file_count(), open_before);
}

// A clean-up that runs between a copy's making and its lock finds nothing
// to take: the copy has no name until it is held.
TEST(ReplaceSteps, ACleanUpNeverTakesACopyBeforeItIsHeld) {
    const copy_machine m(100001, false);
    sweep_folder = (m.pair.root / "system").string();
    swept = -1;
    const vcheck::replace_report report = m.replace();
    sweep_folder.clear();
    EXPECT_EQ(swept, 0);
    EXPECT_EQ(report.step, replace_step::replaced);
    EXPECT_EQ(report.stale_removed, 0);
    EXPECT_EQ(m.module(), m.shipped);
    EXPECT_EQ(names_in(m.pair.root / "system"), std::vector<std::string>{"korlam.nlm"});
}

// A module that refuses the check's open but opens at the second look is
// read again: the report tells what that look found, for the replace and
// for a host's check_media alike, never the first look's missing module.
TEST(ReplaceFaults, AModuleThatOpensAtTheSecondLookIsReportedAsItReads) {
    using vcheck::check_step;
    using vcheck::record_search;
    const struct {
        const char* name;
        std::string installed;
        int32_t result;
        check_step decided_by;
        bool installed_read;
        vcheck::version_triple installed_version;
        record_search search;
        replace_step step;
    } cases[] = {
        {"older", scratch::module_bytes({4, 2, 7}), 1, check_step::compared, true, {4, 2, 7},
         record_search::found, replace_step::replaced},
        {"newer", scratch::module_bytes({5, 0, 0}), -1, check_step::compared, true, {5, 0, 0},
         record_search::found, replace_step::not_needed},
        {"no_record", "MZ no record", 1, check_step::module_no_record, false, {0, 0, 0},
         record_search::no_marker, replace_step::replaced},
    };
    for (const auto& c : cases) {
        for (const bool by_host : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (by_host ? " by check_media" : " by the replace"));
            scratch::install_pair pair;
            std::string shipped = "MZ " + scratch::module_bytes({4, 3, 0});
            shipped.resize(40000, 'z');
            pair.write(c.installed, scratch::version_record(4, 3, 0));
            const std::filesystem::path source = pair.version_dir / "korlam.nlm";
            scratch::write_file(source, shipped);
            vcheck::replace_report report;
            // The check's open of the module is the first; the second look opens it.
            plan = faults{};
            plan.module_open_errno = EACCES;
            bool media = true;
            if (by_host)
                media = vcheck::check_media(source.c_str(), pair.root_prefix().c_str(),
                                            pair.version_dir_prefix().c_str(), &report);
            else
                vcheck::replace_module(source.c_str(), pair.root_prefix().c_str(),
                                       pair.version_dir_prefix().c_str(), &report);
            plan = faults{};
            const vcheck::path_check_report& check = report.check;
            EXPECT_TRUE(media);
            EXPECT_FALSE(scratch::held_open(pair.module_file()));
            EXPECT_EQ(check.result, c.result);
            EXPECT_EQ(check.decided_by, c.decided_by);
            EXPECT_EQ(check.installed_read, c.installed_read);
            EXPECT_EQ(check.installed.major, c.installed_version.major);
            EXPECT_EQ(check.installed.minor, c.installed_version.minor);
            EXPECT_EQ(check.installed.revision, c.installed_version.revision);
            EXPECT_EQ(check.module_reading.search, c.search);
            if (!by_host) {
                EXPECT_EQ(report.step, c.step);
                std::ifstream in(pair.module_file(), std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                          c.step == replace_step::replaced ? shipped : c.installed);
            }
        }
    }
}

// Over a module that opened only at the second look, the replace read the
// version file itself, its size and digest too; an equal module is then held
// to the module file's bytes, which are at hand.
TEST(ReplaceFaults, AnEqualModuleSeenAtTheSecondLookIsHeldToTheVersionFilesDigest) {
    scratch::install_pair pair;
    std::string shipped = "MZ " + scratch::module_bytes({4, 3, 0});
    shipped.resize(40000, 'z');
    const std::filesystem::path source = pair.version_dir / "korlam.nlm";
    scratch::write_file(source, shipped);
    vcheck::file_record record;
    vcheck::module_identity whole;
    vcheck::read_whole_module(source.c_str(), &record, &whole);
    char line[256];
    ASSERT_GT(vcheck::format_version_file_record({4, 3, 0}, whole, line, sizeof line), 0);
    pair.write(shipped, line);
    vcheck::replace_report report;
    plan = faults{};
    plan.module_open_errno = EACCES;
    vcheck::replace_module(source.c_str(), pair.root_prefix().c_str(),
                           pair.version_dir_prefix().c_str(), &report);
    plan = faults{};
    EXPECT_EQ(report.step, replace_step::not_needed);
    EXPECT_EQ(report.check.decided_by, vcheck::check_step::compared);
    EXPECT_EQ(report.compared.verdict, vcheck::module_verdict::whole);
    EXPECT_TRUE(report.expected.sized && report.expected.hashed);
    EXPECT_FALSE(report.compared.by_digest);
}

// A module whose read fails part-way has no size or digest to give a
// version file, nor to be held to one: only one read whole is measured.
TEST(FileFaults, AModuleReadWholeIsMeasuredOnlyWhenEveryReadSucceeds) {
    // By its path as --make-version-file reads it, or through its folder as --verify does.
    const struct {
        const char* name;
        bool by_path;
        bool size_named;
    } readers[] = {{"by_path", true, false},
                   {"in_its_folder_of_the_named_size", false, true},
                   {"in_its_folder", false, false}};
    for (const int read_errno : {0, EIO}) {
        for (const auto& r : readers) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(read_errno));
            scratch::folder dir;
            std::string module = "MZ " + scratch::module_bytes({4, 3, 0});
            module.resize(200000, 'm');
            scratch::write_file(dir.path / "korlam.nlm", module);
            const std::string path = (dir.path / "korlam.nlm").string();
            vcheck::module_folder folder{-1, path.c_str(), path.size() - strlen("korlam.nlm")};
            vcheck::system_error error = 0;
            ASSERT_TRUE(vcheck::open_module_folder(path.c_str(), &folder, &error));
            vcheck::file_record record;
            vcheck::module_identity whole;
            // The head is the first read; those after it fail.
            plan = first_read_of(0, read_errno);
            reads = 0;
            if (r.by_path)
                vcheck::read_whole_module(path.c_str(), &record, &whole);
            else
                vcheck::read_installed_module(
                    folder, r.size_named ? static_cast<int64_t>(module.size()) : -1, &record,
                    &whole);
            plan = faults{};
            vcheck::close_module_folder(folder);
            EXPECT_FALSE(scratch::held_open(dir.path / "korlam.nlm"));
            EXPECT_TRUE(record.opened);
            EXPECT_TRUE(record.seen);
            EXPECT_EQ(whole.sized, read_errno == 0);
            EXPECT_EQ(whole.hashed, read_errno == 0);
            if (read_errno == 0) {
                EXPECT_EQ(whole.size, static_cast<int64_t>(module.size()));
            }
        }
    }
}

// --output's file: its copy flushed before the rename, or left as it was when the flush fails.
TEST(WholeFile, TheCopyIsFlushedBeforeItIsRenamedOverTheFile) {
    const std::string text = "VeRsIoN# major::4 minor::3 revision::0\n";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto count = static_cast<int32_t>(text.size());
    for (const int fsync_errno : {0, EIO}) {
        SCOPED_TRACE(fsync_errno);
        scratch::folder dir;
        const std::filesystem::path file = dir.path / "korlam.ver";
        scratch::write_file(file, "old");
        const std::string folder = std::filesystem::canonical(dir.path).string();
        steps.clear();
        recording = true;
        write_plan = write_faults{};
        write_plan.fsync_errno = fsync_errno;
        vcheck::system_error error = 0;
        const bool written = vcheck::write_whole_file(file.c_str(), bytes, count, &error);
        write_plan = write_faults{};
        recording = false;
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"korlam.ver"});
        if (fsync_errno != 0) {
            EXPECT_FALSE(written);
            EXPECT_EQ(error, static_cast<vcheck::system_error>(EIO));
            EXPECT_EQ(scratch::contents(file), std::string("old"));
            continue;
        }
        EXPECT_TRUE(written);
        EXPECT_EQ(scratch::contents(file), text);
        const auto renamed =
            std::find(steps.begin(), steps.end(), "rename " + folder + "/korlam.ver");
        ASSERT_NE(renamed, steps.end());
        EXPECT_NE(std::find_if(steps.begin(), renamed,
                               [&](const std::string& step) {
                                   return step.rfind("fsync ", 0) == 0 && step != "fsync " + folder;
                               }),
                  renamed)
            << "the copy is not flushed before the rename";
    }
}

}  // namespace
