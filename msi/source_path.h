// Where a file lies on a package's media: at the source folder's root, or
// in the source tree that the Directory table's source names spell.
#ifndef VCHECK_MSI_SOURCE_PATH_H
#define VCHECK_MSI_SOURCE_PATH_H

#include <stddef.h>
#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

namespace source_path {

// One name of a "short|long" pair: the short one where the media uses short names.
void pick_name(const wchar_t* names, bool short_names, wchar_t* out, size_t capacity);

// root, which ends in a separator, then name; false where it does not fit.
bool at_root(const wchar_t* root, const wchar_t* name, wchar_t* out, size_t capacity);

// root, the source name of each directory from the tree's root down to
// directory, then name; false where a directory is missing, the tree is
// deeper than any package's, or the path does not fit.
bool in_tree(MSIHANDLE database, const wchar_t* directory, bool short_names, const wchar_t* root,
             const wchar_t* name, wchar_t* out, size_t capacity);

}  // namespace source_path

#endif
