// The installed module read once, hashed as it goes, and compared with the
// shipped module's bytes as they come: a file read in blocks, or a cabinet's.
#include "module_comparison.h"

#include <string.h>

namespace vcheck {

namespace {

// Up to capacity bytes of the installed module; fewer only at its end, or
// where a read failed.
int32_t read_installed(module_comparison* c, int32_t capacity) {
    if (c->failed) return 0;
    const int32_t got = read_until_full(c->installed, c->block, capacity, &c->error);
    c->failed = c->error != 0;
    if (c->hashing) sha256_add(&c->hash, c->block, static_cast<size_t>(got));
    c->size += got;
    return got;
}

// Whether the installed bytes from differs_at on are all 0 still.
void watch_zeros(module_comparison* c, int32_t from, int32_t to) {
    for (int32_t i = from; i < to && c->zeros_since; ++i) c->zeros_since = c->block[i] == 0;
}

// The shipped bytes of one block against as many installed ones.
void compare_block(module_comparison* c, const unsigned char* shipped, int32_t count) {
    const int64_t at = c->size;
    const int32_t got = read_installed(c, count);
    int32_t from = 0;
    if (c->differs_at < 0 && memcmp(c->block, shipped, static_cast<size_t>(got)) != 0) {
        while (c->block[from] == shipped[from]) ++from;
        c->differs_at = at + from;
    }
    if (c->differs_at >= 0) watch_zeros(c, from, got);
    c->compared += count;
}

bool same_digest(const unsigned char (&a)[SHA256_SIZE], const unsigned char (&b)[SHA256_SIZE]) {
    return memcmp(a, b, SHA256_SIZE) == 0;
}

// Against the shipped bytes: whole when they are the same, torn when the
// installed module is their start, alone or then zeros up to their size.
module_verdict by_shipped(const module_comparison& c, comparison_result* out) {
    const bool prefix = c.differs_at < 0;
    if (prefix && c.size == c.compared) return module_verdict::whole;
    if (prefix && c.size < c.compared) {
        out->agrees_for = c.size;
        return module_verdict::torn;
    }
    if (!prefix && c.size == c.compared && c.zeros_since) {
        out->agrees_for = c.differs_at;
        out->zero_tail = true;
        return module_verdict::torn;
    }
    return module_verdict::rebuilt;
}

// Against the version file's size and digest alone: shorter is torn.
module_verdict by_expected(const module_comparison& c, const module_identity& expected) {
    if (expected.sized && c.size < expected.size) return module_verdict::torn;
    return expected.sized || expected.hashed ? module_verdict::rebuilt
                                             : module_verdict::not_compared;
}

// The most bytes a whole or torn module can have: the shipped size where its
// bytes were at hand, or the size the version file names; -1 where neither is known.
int64_t longest_kept(const module_comparison& c, bool shipped_at_hand) {
    int64_t longest = shipped_at_hand ? c.compared : -1;
    if (c.expected.sized && c.expected.size > longest) longest = c.expected.size;
    return longest;
}

// The rest of the installed module, up to one byte past longest, counted and
// hashed: any byte past the shipped ones makes it rebuilt, whatever it holds.
void read_rest(module_comparison* c, int64_t longest) {
    for (;;) {
        int32_t capacity = COMPARE_BLOCK;
        if (longest >= 0 && longest + 1 - c->size < capacity)
            capacity = static_cast<int32_t>(longest + 1 - c->size);
        if (capacity <= 0 || read_installed(c, capacity) <= 0) return;
    }
}

}  // namespace

bool start_comparison(const module_folder& folder, const module_identity& expected,
                      compare_with how, module_comparison* c) {
    c->expected = expected;
    // Hashed only where a digest names what it should be and may decide.
    c->hashing = expected.hashed && how == compare_with::shipped_or_digest;
    c->failed = false;
    c->error = 0;
    sha256_start(&c->hash);
    c->compared = 0;
    c->size = 0;
    c->differs_at = -1;
    c->zeros_since = true;
    open_failure why{open_fault::refused, 0};
    c->opened = open_module_file(folder, &c->installed, &why);
    if (!c->opened) c->error = why.error;
    return c->opened;
}

void compare_shipped(module_comparison* c, const unsigned char* shipped, int64_t count) {
    while (count > 0 && c->opened) {
        const int32_t n = count < COMPARE_BLOCK ? static_cast<int32_t>(count) : COMPARE_BLOCK;
        compare_block(c, shipped, n);
        shipped += n;
        count -= n;
    }
}

void finish_comparison(module_comparison* c, bool shipped_at_hand, comparison_result* out) {
    const module_identity& expected = c->expected;
    *out = comparison_result{
        module_verdict::unread, 0, shipped_at_hand ? c->compared : -1, -1, false, false, c->error};
    if (!c->opened) return;
    const int64_t longest = longest_kept(*c, shipped_at_hand);
    // Longer than any module it could be compared with, as opened: never read on.
    const bool longer = longest >= 0 && c->installed.size > longest;
    if (!longer) read_rest(c, longest);
    close_file(c->installed);
    c->opened = false;
    out->size = longer ? c->installed.size : c->size;
    out->error = c->error;
    if (c->failed) return;
    if (longer || (longest >= 0 && c->size > longest)) {
        out->verdict = module_verdict::rebuilt;
        return;
    }
    // The shipped bytes first, where they were at hand: they say the most.
    out->verdict = shipped_at_hand ? by_shipped(*c, out) : by_expected(*c, expected);
    if (out->verdict == module_verdict::whole || !c->hashing) return;
    unsigned char digest[SHA256_SIZE];
    sha256_finish(&c->hash, digest);
    if (expected.sized && expected.size == c->size && same_digest(digest, expected.sha256))
        *out = comparison_result{
            module_verdict::whole, c->size, out->shipped_size, -1, false, true, 0};
}

}  // namespace vcheck
