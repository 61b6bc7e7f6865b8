// An equal module compared with the shipped one: whole, torn by an interrupted
// copy, or rebuilt; by the shipped bytes, fed in pieces of any size, and by
// the version file's size and SHA-256 alone.
#include <gtest/gtest.h>

#include <string>

#include "replace/module_comparison.h"
#include "scratch.h"
#include "sha256/sha256.h"

namespace {

namespace fs = std::filesystem;
using vcheck::module_verdict;

// Each case writes an installed module into a scratch folder, compares it with SHIPPED, and checks
// the verdict with the figures that back it. A comparison takes its identity when it starts, then
// the shipped bytes in order if they are at hand, and gives its result when it is finished, so the
// calls have to keep that sequence. The case table is built from SHIPPED during static
// initialization, which works because this constant is defined above it in the same file.
const std::string SHIPPED = scratch::big_module({4, 3, 0});

// Keeps the first kept bytes and fills up to the full shipped size, so only the content tells the
// result from a whole module. kept must not exceed SHIPPED.size(), or the unsigned subtraction
// wraps round to a huge length.
std::string with_zeros(size_t kept) {
    return SHIPPED.substr(0, kept) + std::string(SHIPPED.size() - kept, '\0');
}

// What a version file gives: nothing, the shipped module's size and digest,
// those of another module, or the shipped module's digest with a size one
// byte more.
enum class expects { none, shipped, other, shipped_digest_a_byte_longer };

vcheck::module_identity identity(expects n) {
    vcheck::module_identity id{};
    // Both sized and hashed stay false here, which is how a version file that gives neither field
    // looks to the comparison.
    if (n == expects::none) return id;
    // One arm of the conditional is a temporary, so the result is a temporary string in either
    // case; binding it to a const reference keeps it alive until the function returns.
    const std::string& of = n == expects::other ? SHIPPED + "x" : SHIPPED;
    vcheck::sha256_state s;
    vcheck::sha256_start(&s);
    vcheck::sha256_add(&s, reinterpret_cast<const unsigned char*>(of.data()), of.size());
    vcheck::sha256_finish(&s, id.sha256);
    id.sized = id.hashed = true;
    // Only the size is moved by one: the digest above was already taken over the unchanged bytes,
    // so the two fields contradict each other on purpose.
    id.size =
        static_cast<int64_t>(of.size()) + (n == expects::shipped_digest_a_byte_longer ? 1 : 0);
    return id;
}

struct comparison_case {
    const char* name;
    std::string installed;
    bool shipped_at_hand;  // the shipped bytes are fed; otherwise the version file's alone
    expects given;
    module_verdict verdict;
    // Count of leading bytes that match the shipped ones, expected only for a module found torn
    // against fed bytes; -1 in the other cases, including a torn verdict reached from the size
    // alone.
    int64_t agrees_for;
    bool zero_tail;
    // True only where the digest settled the verdict. When the fed bytes match as well, as in
    // same_size_and_digest, the bytes take the credit and this stays false.
    bool by_digest;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it a failure would dump the raw bytes of the struct.
void PrintTo(const comparison_case& c, std::ostream* os) {
    *os << c.name;
}

// Torn means a strict prefix of the shipped module, bare or filled with zeros to exactly the
// shipped size. Zeros that stop at 90000, short of that size, or run 10 bytes past it count as
// rebuilt. With prefix_then_zeros the agreement must end at exactly 40000, so the shipped byte at
// that offset has to be nonzero. Without fed bytes, a module shorter than the named size is torn
// whatever its digest: same_digest_other_size is one byte short and is not called whole.
const comparison_case comparison_cases[] = {
    {"same_bytes", SHIPPED, true, expects::none, module_verdict::whole, -1, false, false},
    {"same_size_and_digest", SHIPPED, true, expects::shipped, module_verdict::whole, -1, false,
     false},
    {"digest_of_the_installed_not_the_shipped", SHIPPED + "x", true, expects::other,
     module_verdict::whole, -1, false, true},
    {"digest_of_another_but_same_bytes", SHIPPED, true, expects::other, module_verdict::whole, -1,
     false, false},
    {"bare_prefix", SHIPPED.substr(0, 40000), true, expects::none, module_verdict::torn, 40000,
     false, false},
    {"prefix_ending_on_a_block", SHIPPED.substr(0, 32768), true, expects::shipped,
     module_verdict::torn, 32768, false, false},
    {"prefix_then_zeros", with_zeros(40000), true, expects::none, module_verdict::torn, 40000, true,
     false},
    {"prefix_then_zeros_named", with_zeros(70001), true, expects::shipped, module_verdict::torn,
     70001, true, false},
    {"zeros_short_of_the_size", with_zeros(40000).substr(0, 90000), true, expects::none,
     module_verdict::rebuilt, -1, false, false},
    {"one_byte_other_at_the_end", SHIPPED.substr(0, SHIPPED.size() - 1) + "!", true,
     expects::shipped, module_verdict::rebuilt, -1, false, false},
    {"zeros_then_a_byte", with_zeros(40000).substr(0, SHIPPED.size() - 1) + "!", true,
     expects::none, module_verdict::rebuilt, -1, false, false},
    {"longer", SHIPPED + "x", true, expects::none, module_verdict::rebuilt, -1, false, false},
    {"longer_by_zeros", SHIPPED + std::string(10, '\0'), true, expects::none,
     module_verdict::rebuilt, -1, false, false},
    {"shorter_than_named", SHIPPED.substr(0, 40000), false, expects::shipped, module_verdict::torn,
     -1, false, false},
    {"named_by_digest", SHIPPED, false, expects::shipped, module_verdict::whole, -1, false, true},
    {"same_size_other_digest", SHIPPED.substr(0, SHIPPED.size() - 1) + "!", false, expects::shipped,
     module_verdict::rebuilt, -1, false, false},
    {"same_digest_other_size", SHIPPED, false, expects::shipped_digest_a_byte_longer,
     module_verdict::torn, -1, false, false},
    {"nothing_to_compare_it_with", SHIPPED.substr(0, 40000), false, expects::none,
     module_verdict::not_compared, -1, false, false},
};

// The module's folder opened as the replace opens it, for as long as it lives.
struct module_in_folder {
    // Owns the characters that folder.module_path points to, so it has to live as long as folder
    // does.
    scratch::native_string path;
    vcheck::module_folder folder{-1, nullptr, 0};
    explicit module_in_folder(const fs::path& module) : path(scratch::native(module)) {
        folder.module_path = path.c_str();
        // Offset of the file name within the path, in native characters: for "/tmp/x/korlam.nlm"
        // it is 17 - 10 = 7.
        folder.name_at = path.size() - scratch::native(module.filename()).size();
        vcheck::system_error error = 0;
        // The value goes back to -1 after a failed open, the same state as before the attempt. The
        // error is dropped here; a test notices through the result of start_comparison.
        if (!vcheck::open_module_folder(path.c_str(), &folder, &error)) folder.value = -1;
    }
    ~module_in_folder() { vcheck::close_module_folder(folder); }
};

class Comparison : public testing::TestWithParam<comparison_case> {};

TEST_P(Comparison, TellsWholeTornAndRebuiltInPiecesOfAnySize) {
    const comparison_case& c = GetParam();
    scratch::folder dir;
    const fs::path module = dir.path / "korlam.nlm";
    scratch::write_file(module, c.installed);
    const auto* bytes = reinterpret_cast<const unsigned char*>(SHIPPED.data());
    // The verdict must not depend on how the feed is cut. 32769 is one more than 32768, so its
    // piece ends drift against blocks of that size, and 7 divides no power of two.
    for (const size_t piece : {size_t{1} << 20, size_t{32769}, size_t{4096}, size_t{7}}) {
        SCOPED_TRACE(piece);
        vcheck::module_comparison compare;
        // Opened anew for each piece size and closed at the end of the iteration, so no comparison
        // inherits a handle from the one before.
        const module_in_folder in(module);
        ASSERT_TRUE(vcheck::start_comparison(in.folder, identity(c.given),
                                             vcheck::compare_with::shipped_or_digest, &compare));
        // With shipped_at_hand false the loop body never runs, and the same flag tells
        // finish_comparison below that the feed was not complete. The last piece is cut to what
        // remains.
        for (size_t at = 0; c.shipped_at_hand && at < SHIPPED.size(); at += piece)
            vcheck::compare_shipped(&compare, bytes + at,
                                    static_cast<int64_t>(std::min(piece, SHIPPED.size() - at)));
        vcheck::comparison_result result;
        vcheck::finish_comparison(&compare, c.shipped_at_hand, &result);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.size, static_cast<int64_t>(c.installed.size()));
        // Counts what was fed, not what the version file names: named_by_digest has a size to go
        // by and still expects -1.
        EXPECT_EQ(result.shipped_size,
                  c.shipped_at_hand ? static_cast<int64_t>(SHIPPED.size()) : -1);
        EXPECT_EQ(result.agrees_for, c.agrees_for);
        EXPECT_EQ(result.zero_tail, c.zero_tail);
        EXPECT_EQ(result.by_digest, c.by_digest);
        // The folder is still open at this point, so this checks that finishing the comparison let
        // go of the module file itself.
        EXPECT_FALSE(scratch::held_open(module));
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Module, Comparison, testing::ValuesIn(comparison_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where every shipped byte is at hand, they alone decide: the version file's
// digest is never taken, whichever module it names.
TEST(Module, ComparedWithTheShippedBytesAloneTheDigestDecidesNothing) {
    // The second case is the telling one: the same module and identity are whole by digest in the
    // table above, but rebuilt here, because the extra "x" is not in the shipped bytes.
    const struct {
        const char* name;
        std::string installed;
        expects given;
        module_verdict verdict;
    } cases[] = {
        {"same_bytes_and_digest", SHIPPED, expects::shipped, module_verdict::whole},
        {"digest_of_the_installed_not_the_shipped", SHIPPED + "x", expects::other,
         module_verdict::rebuilt},
        {"bare_prefix_named", SHIPPED.substr(0, 40000), expects::shipped, module_verdict::torn},
        {"prefix_then_zeros_named", with_zeros(70001), expects::shipped, module_verdict::torn},
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(SHIPPED.data());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch::folder dir;
        const fs::path module = dir.path / "korlam.nlm";
        scratch::write_file(module, c.installed);
        vcheck::module_comparison compare;
        const module_in_folder in(module);
        ASSERT_TRUE(vcheck::start_comparison(in.folder, identity(c.given),
                                             vcheck::compare_with::shipped_bytes, &compare));
        // Checked straight after the start: the identity holds a digest, yet no hashing of the
        // installed module is set up in this mode.
        EXPECT_FALSE(compare.hashing);
        vcheck::compare_shipped(&compare, bytes, static_cast<int64_t>(SHIPPED.size()));
        vcheck::comparison_result result;
        vcheck::finish_comparison(&compare, true, &result);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_FALSE(result.by_digest);
    }
}

TEST(Module, ComparedButGoneIsUnreadNeverWhole) {
    scratch::folder dir;
    vcheck::module_comparison compare;
    // The folder exists and only the name in it is missing, so the failure comes from opening the
    // module and not from opening its folder.
    const module_in_folder in(dir.path / "none");
    EXPECT_FALSE(vcheck::start_comparison(in.folder, identity(expects::shipped),
                                          vcheck::compare_with::shipped_bytes, &compare));
    EXPECT_NE(compare.error, 0u);
    vcheck::comparison_result result;
    // Finishing after a failed start is allowed and has to yield a definite verdict, so a caller
    // need not branch before asking for the result.
    vcheck::finish_comparison(&compare, false, &result);
    EXPECT_EQ(result.verdict, module_verdict::unread);
}

}  // namespace
