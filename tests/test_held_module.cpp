// An equal module held to the shipped one: whole, torn by an interrupted
// copy, or rebuilt; by the shipped bytes, fed in pieces of any size, and by
// the version file's size and SHA-256 alone.
#include <gtest/gtest.h>

#include <string>

#include "held_module.h"
#include "scratch.h"
#include "sha256.h"

namespace {

namespace fs = std::filesystem;
using vcheck::held_state;

// Writes an installed module to a scratch folder, runs a comparison over it and checks the verdict
// in held_module. Each run goes in one order: module_in_folder opens the folder, start_comparison
// takes the identity built by identity() and the kind of holding, compare_shipped is fed SHIPPED
// from its first byte on where the run has the shipped bytes, and finish_comparison gives the
// state. The parameterised test draws its rows from held_cases, while the two plain tests cover
// holding to the shipped bytes alone and a module that is not there. SHIPPED is the constant they
// share, and most installed contents are cut from it or added to it.
const std::string SHIPPED = scratch::big_module({4, 3, 0});

// Keeps SHIPPED's full length, so a size check alone can't tell the result from the real module.
// kept must not exceed SHIPPED.size(), or substr cuts nothing and the unsigned subtraction wraps
// round.
std::string with_zeros(size_t kept) {
    return SHIPPED.substr(0, kept) + std::string(SHIPPED.size() - kept, '\0');
}

// What a version file gives: nothing, the shipped module's size and digest,
// those of another module, or the shipped module's digest with a size one
// byte more.
enum class named { none, shipped, other, shipped_digest_a_byte_longer };

// For none the value-initialised id goes back with sized and hashed still false, so it names
// neither a size nor a digest.
vcheck::module_identity identity(named n) {
    vcheck::module_identity id{};
    if (n == named::none) return id;
    // The two arms differ in kind, so the conditional yields a temporary string, which the
    // reference keeps alive to the end of the function.
    const std::string& of = n == named::other ? SHIPPED + "x" : SHIPPED;
    vcheck::sha256_state s;
    vcheck::sha256_start(&s);
    vcheck::sha256_add(&s, reinterpret_cast<const unsigned char*>(of.data()), of.size());
    vcheck::sha256_finish(&s, id.sha256);
    id.sized = id.hashed = true;
    // Only the size is shifted; the digest above is still that of SHIPPED, so the two contradict
    // each other on purpose.
    id.size = static_cast<int64_t>(of.size()) + (n == named::shipped_digest_a_byte_longer ? 1 : 0);
    return id;
}

struct held_case {
    const char* name;
    std::string installed;
    bool shipped_held;  // the shipped bytes are fed; otherwise the version file's alone
    named given;
    held_state state;
    // Leading bytes that match SHIPPED, expected only where the module is torn and the shipped
    // bytes were fed; -1 in the other rows.
    int64_t agrees_for;
    bool zero_tail;
    // True only where size and digest alone made the module whole; matching shipped bytes leave it
    // false even when a matching digest is given.
    bool by_digest;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in held_case's namespace;
// without it a failure would print the row's raw bytes.
void PrintTo(const held_case& c, std::ostream* os) {
    *os << c.name;
}

// Built from SHIPPED during static initialisation, so it must stand below it. Rows pair up around
// one difference: 40000 good bytes then zeros to full size is torn, but the same cut at 90000
// bytes, or ending in "!", is rebuilt. In same_digest_other_size the module is one byte short of
// the named size, so it is torn although its digest matches.
const held_case held_cases[] = {
    {"same_bytes", SHIPPED, true, named::none, held_state::whole, -1, false, false},
    {"same_size_and_digest", SHIPPED, true, named::shipped, held_state::whole, -1, false, false},
    {"digest_of_the_installed_not_the_shipped", SHIPPED + "x", true, named::other,
     held_state::whole, -1, false, true},
    {"digest_of_another_but_same_bytes", SHIPPED, true, named::other, held_state::whole, -1,
     false, false},
    {"bare_prefix", SHIPPED.substr(0, 40000), true, named::none, held_state::torn, 40000, false,
     false},
    {"prefix_ending_on_a_block", SHIPPED.substr(0, 32768), true, named::shipped,
     held_state::torn, 32768, false, false},
    {"prefix_then_zeros", with_zeros(40000), true, named::none, held_state::torn, 40000, true,
     false},
    {"prefix_then_zeros_named", with_zeros(70001), true, named::shipped, held_state::torn, 70001,
     true, false},
    {"zeros_short_of_the_size", with_zeros(40000).substr(0, 90000), true, named::none,
     held_state::rebuilt, -1, false, false},
    {"one_byte_other_at_the_end", SHIPPED.substr(0, SHIPPED.size() - 1) + "!", true,
     named::shipped, held_state::rebuilt, -1, false, false},
    {"zeros_then_a_byte", with_zeros(40000).substr(0, SHIPPED.size() - 1) + "!", true,
     named::none, held_state::rebuilt, -1, false, false},
    {"longer", SHIPPED + "x", true, named::none, held_state::rebuilt, -1, false, false},
    {"longer_by_zeros", SHIPPED + std::string(10, '\0'), true, named::none, held_state::rebuilt,
     -1, false, false},
    {"shorter_than_named", SHIPPED.substr(0, 40000), false, named::shipped, held_state::torn, -1,
     false, false},
    {"named_by_digest", SHIPPED, false, named::shipped, held_state::whole, -1, false, true},
    {"same_size_other_digest", SHIPPED.substr(0, SHIPPED.size() - 1) + "!", false,
     named::shipped, held_state::rebuilt, -1, false, false},
    {"same_digest_other_size", SHIPPED, false, named::shipped_digest_a_byte_longer,
     held_state::torn, -1, false, false},
    {"nothing_to_hold_it_to", SHIPPED.substr(0, 40000), false, named::none, held_state::not_compared,
     -1, false, false},
};

// The module's folder opened as the replace opens it, for as long as it lives.
struct module_in_folder {
    // folder.module_path points into this string, so it must live as long as the folder is in use.
    scratch::native_string path;
    vcheck::module_folder folder{-1, nullptr, 0};
    explicit module_in_folder(const fs::path& module) : path(scratch::native(module)) {
        folder.module_path = path.c_str();
        // Offset of the file name within path: for "/tmp/a/korlam.nlm", 17 characters less 10
        // gives 7.
        folder.name_at = path.size() - scratch::native(module.filename()).size();
        vcheck::system_error error = 0;
        if (!vcheck::open_module_folder(path.c_str(), &folder, &error)) folder.value = -1;
    }
    ~module_in_folder() { vcheck::close_module_folder(folder); }
};

class Held : public testing::TestWithParam<held_case> {};

TEST_P(Held, TellsWholeTornAndRebuiltInPiecesOfAnySize) {
    const held_case& c = GetParam();
    scratch::folder dir;
    const fs::path module = dir.path / "korlam.nlm";
    scratch::write_file(module, c.installed);
    const auto* bytes = reinterpret_cast<const unsigned char*>(SHIPPED.data());
    // The sizes put piece edges on and off 32768, where one of the prefixes ends: eight pieces of
    // 4096 stop exactly there, 32769 goes one byte past, and with 7 the piece starting at 32767
    // straddles it. The verdict must not change with the size.
    for (const size_t piece : {size_t{1} << 20, size_t{32769}, size_t{4096}, size_t{7}}) {
        SCOPED_TRACE(piece);
        // A new comparison for each size, so nothing carries over from the last; the module on
        // disk is written once and only read.
        vcheck::module_comparison compare;
        const module_in_folder in(module);
        ASSERT_TRUE(vcheck::start_comparison(in.folder, identity(c.given),
                                             vcheck::holding::shipped_or_digest, &compare));
        // Feeds nothing when the row lacks the shipped bytes. The last piece is cut to what
        // remains, since a full one would read past SHIPPED's end.
        for (size_t at = 0; c.shipped_held && at < SHIPPED.size(); at += piece)
            vcheck::compare_shipped(&compare, bytes + at,
                                    static_cast<int64_t>(std::min(piece, SHIPPED.size() - at)));
        vcheck::held_module held;
        vcheck::finish_comparison(&compare, c.shipped_held, &held);
        EXPECT_EQ(held.state, c.state);
        EXPECT_EQ(held.size, static_cast<int64_t>(c.installed.size()));
        // Without the shipped bytes their size is reported as unknown, -1, even when the version
        // file names one.
        EXPECT_EQ(held.shipped_size, c.shipped_held ? static_cast<int64_t>(SHIPPED.size()) : -1);
        EXPECT_EQ(held.agrees_for, c.agrees_for);
        EXPECT_EQ(held.zero_tail, c.zero_tail);
        EXPECT_EQ(held.by_digest, c.by_digest);
        // Asked while the folder is still open through in, so finishing the comparison must itself
        // have let go of the module.
        EXPECT_FALSE(scratch::held_open(module));
    }
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Module, Held, testing::ValuesIn(held_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where every shipped byte is at hand, they alone decide: the version file's
// digest is never taken, whichever module it names.
TEST(Module, HeldToTheShippedBytesAloneTheDigestDecidesNothing) {
    // The second row is the telling one: the same module and identity are whole in held_cases, by
    // digest, but rebuilt here because the extra "x" differs from the shipped bytes.
    const struct {
        const char* name;
        std::string installed;
        named given;
        held_state state;
    } cases[] = {
        {"same_bytes_and_digest", SHIPPED, named::shipped, held_state::whole},
        {"digest_of_the_installed_not_the_shipped", SHIPPED + "x", named::other,
         held_state::rebuilt},
        {"bare_prefix_named", SHIPPED.substr(0, 40000), named::shipped, held_state::torn},
        {"prefix_then_zeros_named", with_zeros(70001), named::shipped, held_state::torn},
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
                                             vcheck::holding::shipped_bytes, &compare));
        // Checked before any byte is fed: the choice not to hash is made at the start, though the
        // identity carries a digest.
        EXPECT_FALSE(compare.hashing);
        vcheck::compare_shipped(&compare, bytes, static_cast<int64_t>(SHIPPED.size()));
        vcheck::held_module held;
        vcheck::finish_comparison(&compare, true, &held);
        EXPECT_EQ(held.state, c.state);
        EXPECT_FALSE(held.by_digest);
    }
}

TEST(Module, HeldButGoneIsUnreadNeverWhole) {
    scratch::folder dir;
    vcheck::module_comparison compare;
    // The scratch folder exists but nothing was written at this name, so it is the module that is
    // absent, not its folder.
    const module_in_folder in(dir.path / "none");
    EXPECT_FALSE(vcheck::start_comparison(in.folder, identity(named::shipped),
                                          vcheck::holding::shipped_bytes, &compare));
    EXPECT_NE(compare.error, 0u);
    vcheck::held_module held;
    // Finishing is still allowed after a failed start, and must report unread rather than leave a
    // verdict drawn from the named identity.
    vcheck::finish_comparison(&compare, false, &held);
    EXPECT_EQ(held.state, held_state::unread);
}

}  // namespace
