// v_check allocates nothing on any path: every heap entry point of the C
// library is replaced here and counted. glibc only, without sanitizers.
#include <gtest/gtest.h>
#include <stddef.h>

#include <atomic>
#include <string>

#include "scratch.h"
#include "vcheck.h"

extern "C" {
// These are glibc's own entry points, which stay reachable under their own names. The replacements
// below forward to them, because calling malloc from inside the replaced malloc would recurse
// without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Atomic because the replaced functions serve the whole process, and constant-initialised, so it
// is ready for allocations made before main.
std::atomic<long> allocations{0};
}

extern "C" {
void* malloc(size_t size) {
    ++allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    ++allocations;
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    ++allocations;
    return __libc_memalign(alignment, size);
}
// Counted inside memalign, so one call adds exactly one.
void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    *out = memalign(alignment, size);
    return *out ? 0 : 12;
}
// Not counted, but replaced with the rest so that blocks go back to the allocator they came from.
void free(void* block) {
    __libc_free(block);
}
}

namespace {

using scratch::module_record;

long allocations_during(const char* root, const char* version_dir) {
    const long before = allocations.load();
    const int32_t result = v_check(root, version_dir);
    // Read before the expectation, whose own allocations must not be counted.
    const long after = allocations.load();
    EXPECT_TRUE(result == 1 || result == 0 || result == -1);
    return after - before;
}

// If the replacements were not in effect, the counter would stand still and the next test would
// pass for nothing.
TEST(NoAllocation, CountingIsLive) {
    const long before = allocations.load();
    std::string* grown = new std::string(1000, 'x');
    delete grown;
    EXPECT_GT(allocations.load(), before);
}

TEST(NoAllocation, NoPathOfTheCheckAllocates) {
    scratch::install_pair pair;
    const std::string root = pair.root_prefix();
    const std::string version_dir = pair.version_dir_prefix();
    const std::string longest(600, 'a');
    const std::string contents[][2] = {
        {"", ""},
        {module_record(1, 2, 3) + "t", ""},
        {"no record", scratch::version_record(1, 2, 3)},
        {module_record(1, 2, 3) + "t", "no marker"},
        {module_record(1, 2, 3) + "t", scratch::version_record(1, 2, 3)},
        {module_record(1, 2, 3) + "t", scratch::M + "::1::x"},
    };
    EXPECT_EQ(allocations_during(root.c_str(), version_dir.c_str()), 0) << "no files";
    for (const auto& c : contents) {
        // In the first round no version file exists yet. Later rounds meet this module beside the
        // version file of the row before.
        scratch::write_file(pair.module_file(), c[0]);
        EXPECT_EQ(allocations_during(root.c_str(), version_dir.c_str()), 0) << "module only";
        scratch::write_file(pair.version_file(), c[1]);
        EXPECT_EQ(allocations_during(root.c_str(), version_dir.c_str()), 0) << c[0] << " / " << c[1];
    }
    // Bad arguments must still give one of the three results.
    EXPECT_EQ(allocations_during(longest.c_str(), version_dir.c_str()), 0);
    EXPECT_EQ(allocations_during(root.c_str(), longest.c_str()), 0);
    EXPECT_EQ(allocations_during(nullptr, nullptr), 0);
}

}  // namespace
