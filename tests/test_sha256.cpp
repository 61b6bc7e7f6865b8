// SHA-256: the FIPS 180-4 examples by each engine, messages fed in pieces, the hex form.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "sha256/sha256.h"
#include "sha256/sha256_blocks.h"
#include "sha256_pieces.h"

namespace {

using vcheck::SHA256_SIZE;

using sha256_pieces::bytes;
using sha256_pieces::hex_of;

// The message's digest in pieces of at most piece bytes, by the engine given or sha256_start's.
std::string digest_in_pieces(const std::string& message, size_t piece,
                             const vcheck::sha256_engine* engine = nullptr) {
    return sha256_pieces::digest_in_pieces(
        message, piece, engine != nullptr ? vcheck::sha256_blocks_of(*engine) : nullptr);
}

// The empty message still gets a piece size of 1, so no caller here hands on a piece size of 0.
std::string digest_of(const std::string& message) {
    return digest_in_pieces(message, message.empty() ? 1 : message.size());
}

struct digest_case {
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* text;
    size_t repeat;  // the message is text this many times over
    const char* expected;
};

// StartAgainForgetsTheLastMessage takes the digest of "abc" from index 1, so new rows belong after
// that one. Padding adds at least 9 bytes, a 0x80 and an 8-byte length: 55 + 9 = 64 still fits one
// block and 56 takes two; 119 + 9 = 128 fits two and 120 takes three.
const digest_case digest_cases[] = {
    {"empty", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"bits_448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"bits_896",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"million_a", "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // Lengths about the padding's edges: past 55 bytes the length needs another block.
    {"a_55", "a", 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"a_56", "a", 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"a_57", "a", 57, "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
    {"a_63", "a", 63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"a_64", "a", 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"a_65", "a", 65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {"a_119", "a", 119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"a_120", "a", 120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of digest_case.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const digest_case& c, std::ostream* os) {
    *os << c.name;
}

std::string message_of(const digest_case& c) {
    std::string message;
    for (size_t i = 0; i < c.repeat; ++i) message += c.text;
    return message;
}

class Sha256Digest : public testing::TestWithParam<digest_case> {};

TEST_P(Sha256Digest, MatchesKnownDigest) {
    EXPECT_EQ(digest_of(message_of(GetParam())), GetParam().expected);
}

// 7 does not divide 64, so blocks straddle the adds: nine pieces hold 63 bytes, and the tenth
// gives one byte to the first block and six to the next.
TEST_P(Sha256Digest, SameInPiecesOfSeven) {
    EXPECT_EQ(digest_in_pieces(message_of(GetParam()), 7), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256Digest, testing::ValuesIn(digest_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct engine_case {
    const char* name;
    vcheck::sha256_engine engine;
};

// Both engines are listed on every machine; whether one can run is asked in the test body, so a
// CPU without it shows skipped tests and not missing ones.
const engine_case engine_cases[] = {
    {"portable", vcheck::sha256_engine::portable},
    {"sha_ni", vcheck::sha256_engine::sha_ni},
};

class Sha256EngineDigest : public testing::TestWithParam<std::tuple<engine_case, digest_case>> {};

TEST_P(Sha256EngineDigest, MatchesKnownDigestWholeAndInPieces) {
    const vcheck::sha256_engine engine = std::get<0>(GetParam()).engine;
    // GTEST_SKIP returns from the test body, so this has to come before the first digest: an
    // engine the CPU lacks would stop the whole program on an illegal instruction.
    if (!vcheck::sha256_engine_runs(engine)) GTEST_SKIP() << "engine not on this CPU";
    const digest_case& c = std::get<1>(GetParam());
    const std::string message = message_of(c);
    // 64 ends each full piece on a block edge. 65 leaves one more byte over each time: 1 after the
    // first piece, 2 after the second, and so on. Messages shorter than a piece go in whole.
    const size_t pieces[] = {message.empty() ? 1 : message.size(), 7, 64, 65};
    for (size_t piece : pieces) {
        EXPECT_EQ(digest_in_pieces(message, piece, &engine), c.expected) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256EngineDigest,
                         testing::Combine(testing::ValuesIn(engine_cases),
                                          testing::ValuesIn(digest_cases)),
                         [](const auto& info) {
                             // Gives names such as sha_ni_a_55; the pairs stay distinct because
                             // the names in each table are.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Ten blocks and more of bytes that differ, so a block misplaced shows.
std::string patterned_message() {
    std::string message(600, '\0');
    // 131 is odd, so any 256 bytes in a row take each value once: 7, 138, 13 and on. The pattern
    // comes round again after four blocks, and neighbouring blocks differ.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return message;
}

TEST(Sha256Pieces, EveryPieceSizeGivesTheWholeDigest) {
    const std::string message = patterned_message();
    const std::string whole = digest_of(message);
    // The loop below only shows that the piece sizes agree with each other; this fixed digest
    // catches a mistake they all share.
    EXPECT_EQ(whole, "dabca020e847306a2a8d14791f04d715c2a64982fab8c45462bf0682db75bc24");
    // 130 is two past two blocks, so the sizes fall below, on and above both 64 and 128.
    for (size_t piece = 1; piece <= 130; ++piece) {
        EXPECT_EQ(digest_in_pieces(message, piece), whole) << "pieces of " << piece;
    }
}

TEST(Sha256Pieces, EmptyAddsChangeNothing) {
    const std::string message = patterned_message();
    vcheck::sha256_state s;
    vcheck::sha256_start(&s);
    // A null pointer is passed with length 0 while nothing has been added yet.
    vcheck::sha256_add(&s, nullptr, 0);
    vcheck::sha256_add(&s, bytes(message), 100);
    // Here 100 bytes are in, one block and 36 bytes of the next, so the empty add must leave a
    // part-filled block and the length count as they are.
    vcheck::sha256_add(&s, bytes(message) + 100, 0);
    vcheck::sha256_add(&s, bytes(message) + 100, message.size() - 100);
    unsigned char digest[SHA256_SIZE];
    vcheck::sha256_finish(&s, digest);
    EXPECT_EQ(hex_of(digest), digest_of(message));
}

TEST(Sha256Pieces, StartAgainForgetsTheLastMessage) {
    vcheck::sha256_state s;
    vcheck::sha256_start(&s);
    vcheck::sha256_add(&s, bytes("xyz"), 3);
    // There is no sha256_finish before this, so three bytes of an unfinished block and their count
    // must be dropped; if either stayed, the digest would not be that of "abc".
    vcheck::sha256_start(&s);
    vcheck::sha256_add(&s, bytes("abc"), 3);
    unsigned char digest[SHA256_SIZE];
    vcheck::sha256_finish(&s, digest);
    EXPECT_EQ(hex_of(digest), digest_cases[1].expected);
}

TEST(Sha256Hex, EveryDigitLowerCaseAndNulEnded) {
    unsigned char digest[SHA256_SIZE];
    // Both halves of byte i are i % 16, giving 0x00, 0x11 up to 0xff and then the same again, so
    // each hex digit is printed in both places.
    for (size_t i = 0; i < SHA256_SIZE; ++i) digest[i] = static_cast<unsigned char>((i % 16) * 0x11);
    char out[2 * SHA256_SIZE + 1];
    // With every char set beforehand, the NUL checked below can only come from sha256_hex and not
    // from what the stack happened to hold.
    for (char& c : out) c = '?';
    vcheck::sha256_hex(digest, out);
    EXPECT_EQ(out[2 * SHA256_SIZE], '\0');
    EXPECT_EQ(std::string(out), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
}

TEST(Sha256Hex, HighAndLowNibblesInOrder) {
    // Unequal halves show a swap that the doubled digits above cannot: 0x01 would come out as
    // "10". The 27 bytes not listed are zero and make the 54 zeros expected.
    unsigned char digest[SHA256_SIZE] = {0x01, 0x20, 0xfe, 0x0f, 0xf0};
    EXPECT_EQ(hex_of(digest), "0120fe0ff0" + std::string(54, '0'));
}

}  // namespace
