// The installed module read once, hashed as it goes, and compared with the
// shipped module's bytes as they come: a file read in blocks, or a cabinet's.
#include "held_module.h"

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

// Held to the shipped bytes: whole when they are the same, torn when the
// installed module is their start, alone or then zeros up to their size.
held_state by_shipped(const module_comparison& c, held_module* out) {
    const bool prefix = c.differs_at < 0;
    if (prefix && c.size == c.compared) return held_state::whole;
    if (prefix && c.size < c.compared) {
        out->agrees_for = c.size;
        return held_state::torn;
    }
    if (!prefix && c.size == c.compared && c.zeros_since) {
        out->agrees_for = c.differs_at;
        out->zero_tail = true;
        return held_state::torn;
    }
    return held_state::rebuilt;
}

// Held to the version file's size and digest alone: shorter is torn.
held_state by_named(const module_comparison& c, const module_identity& named) {
    if (named.sized && c.size < named.size) return held_state::torn;
    return named.sized || named.hashed ? held_state::rebuilt : held_state::not_compared;
}

// The most bytes a whole or torn module can have: the shipped size where its
// bytes were held, or the size the version file names; -1 where neither is known.
int64_t longest_kept(const module_comparison& c, bool shipped_held) {
    int64_t longest = shipped_held ? c.compared : -1;
    if (c.named.sized && c.named.size > longest) longest = c.named.size;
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

bool start_comparison(const module_folder& folder, const module_identity& named, holding how,
                      module_comparison* c) {
    c->named = named;
    // Hashed only where a digest names what it should be and may decide.
    c->hashing = named.hashed && how == holding::shipped_or_digest;
    c->opened = false;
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

void finish_comparison(module_comparison* c, bool shipped_held, held_module* out) {
    const module_identity& named = c->named;
    *out = held_module{held_state::unread, 0, shipped_held ? c->compared : -1, -1, false, false,
                       c->error};
    if (!c->opened) return;
    const int64_t longest = longest_kept(*c, shipped_held);
    // Longer than any module it could be held to, as opened: never read on.
    const bool longer = longest >= 0 && c->installed.size > longest;
    if (!longer) read_rest(c, longest);
    close_file(c->installed);
    c->opened = false;
    out->size = longer ? c->installed.size : c->size;
    out->error = c->error;
    if (c->failed) return;
    if (longer || (longest >= 0 && c->size > longest)) {
        out->state = held_state::rebuilt;
        return;
    }
    // The shipped bytes first, where they were held: they say the most.
    out->state = shipped_held ? by_shipped(*c, out) : by_named(*c, named);
    if (out->state == held_state::whole) return;
    unsigned char digest[SHA256_SIZE];
    sha256_finish(&c->hash, digest);
    if (c->hashing && named.sized && named.size == c->size && same_digest(digest, named.sha256)) {
        *out = held_module{held_state::whole, c->size, out->shipped_size, -1, false, true, 0};
        return;
    }
}

}  // namespace vcheck
