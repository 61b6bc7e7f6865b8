// The File table names the module by key, component, sequence and
// attributes; the Summary Information's Word Count and the file's
// attributes say whether it is compressed; the Media row that takes its
// sequence names its cabinet ("#name" a stream of the package, any other a
// file in the source folder); an uncompressed file lies in the source tree,
// or at the source folder's root where the package is compressed.
#include "package_module.h"

#include <wchar.h>

#include "cabinet_file.h"
#include "check/check.h"
#include "folder_property.h"
#include "source_file.h"
#include "source_path.h"
#include "table_rows.h"

namespace package {

namespace {

constexpr wchar_t MODULE_NAME[] = L"" VCHECK_MODULE_NAME;
// The kit's component of the module, taken over any other.
constexpr wchar_t KIT_COMPONENT[] = L"VCheckModule";
// Word Count bits (msidbSumInfoSourceType*) and File.Attributes bits.
constexpr INT SHORT_NAMES = 1;
constexpr INT COMPRESSED_SOURCE = 2;
constexpr INT ADMIN_IMAGE = 4;
constexpr int FILE_NONCOMPRESSED = 0x2000;
constexpr int FILE_COMPRESSED = 0x4000;
constexpr UINT PID_WORDCOUNT = 15;
// A FileName or a DefaultDir: at most 255 characters.
constexpr size_t NAME_CAPACITY = 256;

// The module's row of the File table.
struct module_row {
    wchar_t file_name[NAME_CAPACITY];  // FileName as the table holds it
    int sequence;
    int attributes;
};

// Whether a FileName names the module: its long name, compared as Windows compares names.
bool names_module(const wchar_t* file_name) {
    wchar_t name[NAME_CAPACITY];
    source_path::pick_name(file_name, false, name, NAME_CAPACITY);
    return CompareStringOrdinal(name, -1, MODULE_NAME, -1, TRUE) == CSTR_EQUAL;
}

// The row taken as the module: its key, component and fields.
void take_row(MSIHANDLE row, const wchar_t* component, module_row* module, reading* out) {
    rows::string_field(row, 1, out->key, KEY_CAPACITY);
    wcscpy(out->component, component);
    rows::string_field(row, 3, module->file_name, NAME_CAPACITY);
    module->sequence = MsiRecordGetInteger(row, 4);
    module->attributes = MsiRecordGetInteger(row, 5);
}

// One File row seen: the kit's component's module ends the search, a first
// other one is taken, a second other component is kept for the words.
bool see_row(MSIHANDLE row, module_row* module, reading* out) {
    wchar_t file_name[NAME_CAPACITY];
    wchar_t component[KEY_CAPACITY];
    rows::string_field(row, 3, file_name, NAME_CAPACITY);
    if (!names_module(file_name)) return false;
    rows::string_field(row, 2, component, KEY_CAPACITY);
    const bool kit = wcscmp(component, KIT_COMPONENT) == 0;
    if (kit) out->other_component[0] = 0;
    if (kit || out->component[0] == 0) take_row(row, component, module, out);
    else if (out->other_component[0] == 0 && wcscmp(component, out->component) != 0)
        wcscpy(out->other_component, component);
    return kit;
}

bool find_row(MSIHANDLE database, module_row* module, reading* out) {
    MSIHANDLE view = 0;
    UINT r = MsiDatabaseOpenViewW(
        database,
        L"SELECT `File`, `Component_`, `FileName`, `Sequence`, `Attributes` FROM `File`", &view);
    if (r == ERROR_SUCCESS) r = MsiViewExecute(view, 0);
    MSIHANDLE row = 0;
    bool kit = false;
    while (!kit && r == ERROR_SUCCESS && (r = MsiViewFetch(view, &row)) == ERROR_SUCCESS) {
        kit = see_row(row, module, out);
        MsiCloseHandle(row);
    }
    rows::close_view(view);
    if (out->component[0] == 0) {
        out->why = fault::no_file;
        out->error = r == ERROR_NO_MORE_ITEMS ? 0 : r;
    } else if (out->other_component[0] != 0) {
        out->why = fault::several_components;
    }
    return out->why == fault::none;
}

// The Media row that takes the sequence: the first whose LastSequence reaches it.
bool find_cabinet(MSIHANDLE database, int sequence, reading* out) {
    MSIHANDLE view = 0;
    UINT r =
        MsiDatabaseOpenViewW(database, L"SELECT `LastSequence`, `Cabinet` FROM `Media`", &view);
    if (r == ERROR_SUCCESS) r = MsiViewExecute(view, 0);
    int best = -1;
    MSIHANDLE row = 0;
    while (r == ERROR_SUCCESS && (r = MsiViewFetch(view, &row)) == ERROR_SUCCESS) {
        const int last = MsiRecordGetInteger(row, 1);
        if (last >= sequence && (best < 0 || last < best)) {
            best = last;
            rows::string_field(row, 2, out->cabinet, CABINET_CAPACITY);
        }
        MsiCloseHandle(row);
    }
    rows::close_view(view);
    if (best < 0) {
        out->why = fault::no_media;
        out->error = r == ERROR_NO_MORE_ITEMS ? 0 : r;
    } else if (out->cabinet[0] == 0) {
        out->why = fault::no_cabinet;
    }
    return out->why == fault::none;
}

// The package's Word Count: 0 where it gives none, as Windows Installer reads it.
INT word_count(MSIHANDLE database) {
    MSIHANDLE summary = 0;
    if (MsiGetSummaryInformationW(database, nullptr, 0, &summary) != ERROR_SUCCESS) return 0;
    UINT type = 0;
    INT value = 0;
    FILETIME time{};
    DWORD length = 0;
    const UINT r = MsiSummaryInfoGetPropertyW(summary, PID_WORDCOUNT, &type, &value, &time,
                                              nullptr, &length);
    MsiCloseHandle(summary);
    return r == ERROR_SUCCESS && type == VT_I4 ? value : 0;
}

// The package's source folder: SourceDir, which ResolveSource sets, else
// the folder of the package as it was opened.
bool source_folder(MSIHANDLE install, wchar_t (&out)[MEDIA_PATH_CAPACITY]) {
    if (folder_property(install, L"SourceDir", out)) return true;
    DWORD length = MEDIA_PATH_CAPACITY;
    if (MsiGetPropertyW(install, L"OriginalDatabase", out, &length) != ERROR_SUCCESS) out[0] = 0;
    wchar_t* end = wcsrchr(out, L'\\');
    wchar_t* slash = wcsrchr(out, L'/');
    if (slash > end) end = slash;
    if (end != nullptr) end[1] = 0;
    else out[0] = 0;
    return out[0] != 0;
}

// Whether the file lies in a cabinet: its own attributes first, else the package's Word Count.
bool compressed(INT words, int attributes) {
    if ((words & ADMIN_IMAGE) != 0) return false;
    if ((attributes & FILE_COMPRESSED) != 0) return true;
    if ((attributes & FILE_NONCOMPRESSED) != 0) return false;
    return (words & COMPRESSED_SOURCE) != 0;
}

// The module from a cabinet in the source folder.
void read_external(const wchar_t* root, const sink& to, reading* out) {
    out->where = layout::external_cabinet;
    if (!source_path::at_root(root, out->cabinet, out->path, MEDIA_PATH_CAPACITY)) {
        out->why = fault::no_path;
        return;
    }
    cabinet::read_from_file(to, out);
}

// The module as it lies uncompressed: in the tree, or at the root of a compressed package's media.
void read_uncompressed(MSIHANDLE database, const wchar_t* root, INT words,
                       const module_row& module, const sink& to, reading* out) {
    out->where = layout::source_tree;
    const bool short_names = (words & SHORT_NAMES) != 0;
    wchar_t name[NAME_CAPACITY];
    source_path::pick_name(module.file_name, short_names, name, NAME_CAPACITY);
    wchar_t folder[KEY_CAPACITY];
    const bool at_root = (words & COMPRESSED_SOURCE) != 0 && (words & ADMIN_IMAGE) == 0;
    const bool placed =
        at_root ? source_path::at_root(root, name, out->path, MEDIA_PATH_CAPACITY)
                : component_folder(database, out->component, folder) &&
                      source_path::in_tree(database, folder, short_names, root, name, out->path,
                                           MEDIA_PATH_CAPACITY);
    if (!placed) {
        out->why = fault::no_path;
        return;
    }
    source_file::read(to, out);
}

void read_from(MSIHANDLE install, MSIHANDLE database, const sink& to, reading* out) {
    module_row module{};
    if (!find_row(database, &module, out)) return;
    const INT words = word_count(database);
    const bool cabinet = compressed(words, module.attributes);
    if (cabinet && !find_cabinet(database, module.sequence, out)) return;
    // An embedded cabinet needs no source folder; anything on the media does.
    if (cabinet && out->cabinet[0] == L'#') {
        cabinet::read_from_stream(database, out->cabinet + 1, to, out);
        return;
    }
    wchar_t root[MEDIA_PATH_CAPACITY];
    if (!source_folder(install, root)) {
        out->why = fault::no_source;
        return;
    }
    if (cabinet) read_external(root, to, out);
    else read_uncompressed(database, root, words, module, to, out);
}

}  // namespace

bool find_module(MSIHANDLE database, reading* out) {
    begin_reading(out);
    module_row module{};
    return find_row(database, &module, out);
}

bool component_folder(MSIHANDLE database, const wchar_t* component,
                      wchar_t (&out)[KEY_CAPACITY]) {
    UINT error = 0;
    const MSIHANDLE row = rows::first_row(
        database, L"SELECT `Directory_` FROM `Component` WHERE `Component` = ?", component,
        &error);
    if (row == 0) return false;
    const bool named = rows::string_field(row, 1, out, KEY_CAPACITY);
    MsiCloseHandle(row);
    return named;
}

void read_module(MSIHANDLE install, const sink& to, reading* out) {
    begin_reading(out);
    const MSIHANDLE database = MsiGetActiveDatabase(install);
    if (database == 0) {
        out->why = fault::no_database;
        return;
    }
    read_from(install, database, to, out);
    MsiCloseHandle(database);
}

}  // namespace package
