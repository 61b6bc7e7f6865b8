// SHA-256's engines held to each other on lengths about every block edge and
// on a long message, and the engine sha256_start picks held to the CPU's flags.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sha256/sha256.h"
#include "sha256/sha256_blocks.h"
#include "sha256_pieces.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__linux__)
#include <cpuid.h>
#endif

namespace {

using vcheck::SHA256_SIZE;
using vcheck::sha256_engine;

// Bytes from a linear congruential generator: no block repeats another, so a misplaced one shows.
std::string generated_message(size_t size) {
    std::string message(size, '\0');
    // The seed is fixed, so the same size gives the same bytes and a shorter message is the start
    // of a longer one. The known digests below depend on this seed and on both constants.
    uint32_t x = 1;
    for (char& c : message) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, the lowest one every second step, so
        // the byte is taken from bits 16 to 23, whose pattern lasts 2^24 steps. The first x is
        // 1103527590, which gives 0xc6.
        c = static_cast<char>((x >> 16) & 0xff);
    }
    return message;
}

using sha256_pieces::bytes;

// The digest by the given block function, of the message in pieces of at most piece bytes.
std::string digest_with(vcheck::sha256_blocks_fn blocks, const std::string& message,
                        size_t piece) {
    return sha256_pieces::digest_in_pieces(message, piece, blocks);
}

std::string digest_by(sha256_engine engine, const std::string& message, size_t piece) {
    return digest_with(vcheck::sha256_blocks_of(engine), message, piece);
}

// What the system says of the CPU, read apart from the library's own cpuid.
bool cpu_flags_say_sha_ni() {
#if defined(__linux__)
    // A file that does not open gives no lines, so the loop is passed over and the answer is
    // false.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Searching back from position 0 matches only at the start of the line, so a line such as
        // "vmx flags" is passed over.
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line);
        bool sha = false, ssse3 = false, sse41 = false;
        for (std::string w; words >> w;) {
            // Whole words are compared, not parts of the line, so a longer flag that contains one
            // of these names does not count.
            sha = sha || w == "sha_ni";
            ssse3 = ssse3 || w == "ssse3";
            sse41 = sse41 || w == "sse4_1";
        }
        // The first flags line decides for the whole machine; the later processors' lines are not
        // read.
        return sha && ssse3 && sse41;
    }
    return false;
#elif defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid returns 0 when the CPU lacks the leaf, and the order of the tests keeps the
    // registers from being read then. Bits 9 and 19 of ecx are SSSE3 and SSE4.1. They must be
    // tested before the next call, which writes over c.
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 9)) == 0 || (c & (1u << 19)) == 0)
        return false;
    // Leaf 7, subleaf 0: bit 29 of ebx is the SHA extensions.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
#else
    return false;
#endif
}

// Both engines run here, or the test is skipped.
#define SKIP_WITHOUT_SHA_NI()                                                     \
    if (!vcheck::sha256_engine_runs(sha256_engine::sha_ni)) GTEST_SKIP() << "no SHA-NI here"

TEST(Sha256Engines, AgreeOnEveryLengthUpTo200WholeAndInPiecesOf13) {
    SKIP_WITHOUT_SHA_NI();
    const std::string all = generated_message(200);
    // The length runs from 0 to 200 inclusive, so it passes the padding edges at 55/56, 119/120
    // and 183/184 as well as the block edges at 64, 128 and 192.
    for (size_t length = 0; length <= all.size(); ++length) {
        const std::string message = all.substr(0, length);
        const size_t whole = length == 0 ? 1 : length;
        const std::string portable = digest_by(sha256_engine::portable, message, whole);
        EXPECT_EQ(digest_by(sha256_engine::sha_ni, message, whole), portable) << length << " bytes";
        // 13 shares no factor with 64, so the pieces meet the block edges at shifting places. The
        // result is held to the portable digest of the whole message, which ties the engine and
        // the splitting to one value.
        EXPECT_EQ(digest_by(sha256_engine::sha_ni, message, 13), portable) << length << " bytes";
    }
}

// Two engines that agree could still be wrong together, so one of them is tied to a fixed digest.
// This needs no SHA-NI and runs on every machine.
TEST(Sha256Engines, PortableGivesTheKnownDigestOf200Bytes) {
    EXPECT_EQ(digest_by(sha256_engine::portable, generated_message(200), 200),
              "2855a7ff4a5380c33c680262f917b765a5da63d67df409cda9afc9e93887c192");
}

// A mebibyte and 13 bytes, as the module's reader and others feed it.
struct long_case {
    const char* name;
    sha256_engine engine;
    // The message is 13 bytes longer than 1 << 20, so the "whole" rows make two adds, a mebibyte
    // and then 13 bytes. 32769 is one past a multiple of 64 and moves the block edge by a byte
    // each time, 4096 is 64 blocks exactly, and 63 and 1 never hold a full block themselves.
    size_t piece;
};

const long_case long_cases[] = {
    {"portable_whole", sha256_engine::portable, size_t{1} << 20},
    {"portable_32769", sha256_engine::portable, 32769},
    {"sha_ni_whole", sha256_engine::sha_ni, size_t{1} << 20},
    {"sha_ni_32769", sha256_engine::sha_ni, 32769},
    {"sha_ni_4096", sha256_engine::sha_ni, 4096},
    {"sha_ni_63", sha256_engine::sha_ni, 63},
    {"sha_ni_1", sha256_engine::sha_ni, 1},
};

void PrintTo(const long_case& c, std::ostream* os) {
    *os << c.name;
}

class Sha256LongMessage : public testing::TestWithParam<long_case> {};

TEST_P(Sha256LongMessage, GivesTheKnownDigest) {
    if (!vcheck::sha256_engine_runs(GetParam().engine)) GTEST_SKIP() << "engine not on this CPU";
    // Static, so the mebibyte is generated once and shared by the cases that run in this process.
    static const std::string message = generated_message((size_t{1} << 20) + 13);
    EXPECT_EQ(digest_by(GetParam().engine, message, GetParam().piece),
              "d5aaab38f0de80f5d65d9da46e7c2dd7262511cfca2fcf99f76a67a96ac33dd9");
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256LongMessage, testing::ValuesIn(long_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Block counts that a single call folds in, from a hash other than the first.
const size_t block_counts[] = {0, 1, 2, 3, 16, 33};

TEST(Sha256Engines, BlockFunctionsAgreeOnEveryCount) {
    SKIP_WITHOUT_SHA_NI();
    // Sized for the largest entry of block_counts, 33; a larger count there needs a larger buffer
    // here, or the block functions read past its end.
    const std::string blocks = generated_message(33 * vcheck::SHA256_BLOCK);
    for (size_t count : block_counts) {
        uint32_t portable[8], sha_ni[8];
        // Both engines start from the same eight distinct words, so a word loaded or stored in the
        // wrong place shows.
        for (uint32_t i = 0; i < 8; ++i) portable[i] = sha_ni[i] = 0x01234567u * (i + 1);
        vcheck::sha256_blocks_portable(portable, bytes(blocks), count);
#if defined(__x86_64__) || defined(__i386__)
        vcheck::sha256_blocks_sha_ni(sha_ni, bytes(blocks), count);
#endif
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sha_ni[i], portable[i]) << count << " blocks";
        // No blocks must leave the hash as it was. Only the portable result is checked here, since
        // the loop above has already held the other one equal to it.
        if (count == 0) {
            EXPECT_EQ(portable[7], 0x01234567u * 8);
        }
    }
}

TEST(Sha256Engines, EachEngineNamesItsOwnBlockFunction) {
    EXPECT_EQ(vcheck::sha256_blocks_of(sha256_engine::portable), &vcheck::sha256_blocks_portable);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(vcheck::sha256_blocks_of(sha256_engine::sha_ni), &vcheck::sha256_blocks_sha_ni);
#else
    // Away from x86 the SHA-NI engine still names a function that can be called, the portable one.
    EXPECT_EQ(vcheck::sha256_blocks_of(sha256_engine::sha_ni), &vcheck::sha256_blocks_portable);
#endif
}

// Sets the hash to words 0x00000000, 0x01010101, ... whatever it is given.
void marking_blocks(uint32_t (&h)[8], const unsigned char*, size_t) {
    // Four equal bytes in each word keep the expected hex the same whatever the byte order. Each
    // call writes the same words, so the number of calls does not matter either.
    for (uint32_t i = 0; i < 8; ++i) h[i] = 0x01010101u * i;
}

TEST(Sha256Engines, TheStateHashesThroughItsOwnBlockFunction) {
    // Had any other block function run last, the digest would not be this pattern.
    EXPECT_EQ(digest_with(marking_blocks, generated_message(200), 7),
              "0000000001010101020202020303030304040404050505050606060607070707");
}

// cpuid's answers, with every bit the engine needs and with each one taken away.
struct cpu_case {
    const char* name;
    // In the order leaf 1 ecx, leaf 1 edx, leaf 7 ebx, as the rows below fill it: SSSE3 and SSE4_1
    // in the first word, SSE2 in the second, SHA in the third.
    vcheck::sha256_cpu_words words;
    bool sha_ni;
};

constexpr unsigned SSSE3 = 1u << 9, SSE4_1 = 1u << 19, SSE2 = 1u << 26, SHA = 1u << 29;
constexpr unsigned ALL = 0xffffffffu;

// Most refusing rows start from all ones and clear a single bit, so a failure points to the one
// check that is missing. The first row sets nothing but the needed bits, so asking for any further
// one fails there.
const cpu_case cpu_cases[] = {
    {"just_what_it_needs", {SSSE3 | SSE4_1, SSE2, SHA}, true},
    {"every_bit", {ALL, ALL, ALL}, true},
    {"no_sha", {ALL, ALL, ALL & ~SHA}, false},
    {"no_ssse3", {ALL & ~SSSE3, ALL, ALL}, false},
    {"no_sse4_1", {ALL & ~SSE4_1, ALL, ALL}, false},
    {"no_sse2", {ALL, ALL & ~SSE2, ALL}, false},
    {"no_leaf_7", {ALL, ALL, 0}, false},
    {"no_leaf_1", {0, 0, ALL}, false},
    {"sha_alone", {0, 0, SHA}, false},
};

void PrintTo(const cpu_case& c, std::ostream* os) {
    *os << c.name;
}

class Sha256Cpu : public testing::TestWithParam<cpu_case> {};

TEST_P(Sha256Cpu, ShaNiOnlyWithShaSse2Ssse3AndSse41) {
    // The words come from the table and not from the CPU, so both answers are tested on any
    // machine and nothing is skipped.
    EXPECT_EQ(vcheck::sha256_sha_ni_in(GetParam().words), GetParam().sha_ni);
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256Cpu, testing::ValuesIn(cpu_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sha256Engines, PortableRunsEverywhereAndShaNiAsTheCpuSays) {
    EXPECT_TRUE(vcheck::sha256_engine_runs(sha256_engine::portable));
    EXPECT_EQ(vcheck::sha256_engine_runs(sha256_engine::sha_ni), cpu_flags_say_sha_ni());
}

vcheck::sha256_blocks_fn started_blocks() {
    vcheck::sha256_state s;
    vcheck::sha256_start(&s);
    // The function pointer is copied out, so it stays good after the state is gone.
    return s.blocks;
}

TEST(Sha256Engines, StartChoosesShaNiWhereTheCpuHasIt) {
    // The skip asks the system's flags and not sha256_engine_runs, so a library that misses SHA-NI
    // fails here instead of skipping its own test. The next test skips on the opposite answer, so
    // one of the two runs on every machine.
    if (!cpu_flags_say_sha_ni()) GTEST_SKIP() << "the CPU has no SHA-NI";
    EXPECT_EQ(vcheck::sha256_best_engine(), sha256_engine::sha_ni);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(started_blocks(), &vcheck::sha256_blocks_sha_ni);
#endif
}

TEST(Sha256Engines, StartChoosesPortableWhereTheCpuLacksShaNi) {
    if (cpu_flags_say_sha_ni()) GTEST_SKIP() << "the CPU has SHA-NI";
    EXPECT_EQ(vcheck::sha256_best_engine(), sha256_engine::portable);
    EXPECT_EQ(started_blocks(), &vcheck::sha256_blocks_portable);
}

}  // namespace
