// A DefaultDir is "target" or "target:source", each part "name" or
// "short|long"; "." stands for the parent itself. A root directory (no
// parent, or itself as parent) is the source folder.
#include "source_path.h"

#include <wchar.h>

#include "table_rows.h"

namespace source_path {

namespace {

// A Directory key is an identifier of at most 72 characters, a DefaultDir
// at most 255.
constexpr size_t KEY_CAPACITY = 73;
constexpr size_t NAME_CAPACITY = 256;
// Directories from a file up to the root; deeper is a loop in the table.
constexpr int MAX_DEPTH = 32;

// One step of the walk: the parent, and the directory's source name ("" where it adds none).
struct step {
    wchar_t parent[KEY_CAPACITY];
    wchar_t name[NAME_CAPACITY];
};

// The source part of a DefaultDir, in the media's kind of names; "." adds none.
void source_name(const wchar_t* default_dir, bool short_names, wchar_t* out) {
    const wchar_t* colon = wcschr(default_dir, L':');
    pick_name(colon != nullptr ? colon + 1 : default_dir, short_names, out, NAME_CAPACITY);
    if (wcscmp(out, L".") == 0) out[0] = 0;
}

// The directory's row; false where there is none. A root has an empty parent.
bool walk(MSIHANDLE database, const wchar_t* directory, bool short_names, step* out) {
    UINT error = 0;
    const MSIHANDLE row = rows::first_row(
        database, L"SELECT `Directory_Parent`, `DefaultDir` FROM `Directory` WHERE `Directory` = ?",
        directory, &error);
    if (row == 0) return false;
    wchar_t default_dir[NAME_CAPACITY];
    rows::string_field(row, 1, out->parent, KEY_CAPACITY);
    const bool named = rows::string_field(row, 2, default_dir, NAME_CAPACITY);
    MsiCloseHandle(row);
    if (wcscmp(out->parent, directory) == 0) out->parent[0] = 0;
    if (out->parent[0] == 0 || !named) out->name[0] = 0;
    else source_name(default_dir, short_names, out->name);
    return named;
}

// text added at out[*length]; false where it does not fit.
bool add(const wchar_t* text, wchar_t* out, size_t capacity, size_t* length) {
    const size_t n = wcslen(text);
    if (*length + n >= capacity) return false;
    wmemcpy(out + *length, text, n + 1);
    *length += n;
    return true;
}

}  // namespace

void pick_name(const wchar_t* names, bool short_names, wchar_t* out, size_t capacity) {
    const wchar_t* bar = wcschr(names, L'|');
    const wchar_t* from = bar != nullptr && !short_names ? bar + 1 : names;
    size_t n = bar != nullptr && short_names ? static_cast<size_t>(bar - names) : wcslen(from);
    if (n >= capacity) n = capacity - 1;
    wmemcpy(out, from, n);
    out[n] = 0;
}

bool at_root(const wchar_t* root, const wchar_t* name, wchar_t* out, size_t capacity) {
    size_t length = 0;
    out[0] = 0;
    return add(root, out, capacity, &length) && add(name, out, capacity, &length);
}

bool in_tree(MSIHANDLE database, const wchar_t* directory, bool short_names, const wchar_t* root,
             const wchar_t* name, wchar_t* out, size_t capacity) {
    step steps[MAX_DEPTH];
    int depth = 0;
    const wchar_t* at = directory;
    for (;; at = steps[depth++].parent) {
        if (depth == MAX_DEPTH || !walk(database, at, short_names, &steps[depth])) return false;
        if (steps[depth].parent[0] == 0) break;
    }
    size_t length = 0;
    out[0] = 0;
    bool fits = add(root, out, capacity, &length);
    for (int i = depth; fits && i >= 0; --i) {
        if (steps[i].name[0] == 0) continue;
        fits = add(steps[i].name, out, capacity, &length) && add(L"\\", out, capacity, &length);
    }
    return fits && add(name, out, capacity, &length);
}

}  // namespace source_path
