// MsiGetComponentState and MsiGetTargetPath answer after CostFinalize, and
// MsiSetComponentState acts before InstallValidate.
#include "module_component.h"

#include <wchar.h>

#include "package_module.h"

namespace component {

namespace {

// The component's Directory_, whose target path holds the module.
bool folder_of(MSIHANDLE install, const wchar_t* name, wchar_t (&out)[package::KEY_CAPACITY]) {
    const MSIHANDLE database = MsiGetActiveDatabase(install);
    const bool named = database != 0 && package::component_folder(database, name, out);
    if (database != 0) MsiCloseHandle(database);
    return named;
}

}  // namespace

bool reinstalled(MSIHANDLE install, wchar_t (&out)[package::KEY_CAPACITY]) {
    const MSIHANDLE database = MsiGetActiveDatabase(install);
    package::reading r;
    const bool found = database != 0 && package::find_module(database, &r);
    if (database != 0) MsiCloseHandle(database);
    if (!found) return false;
    wcscpy(out, r.component);
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    if (MsiGetComponentStateW(install, out, &installed, &action) != ERROR_SUCCESS) return false;
    return installed == INSTALLSTATE_LOCAL && action == INSTALLSTATE_LOCAL;
}

bool module_root(MSIHANDLE install, const wchar_t* name,
                 wchar_t (&root)[vcheck::HOST_PATH_CAPACITY]) {
    wchar_t folder[package::KEY_CAPACITY];
    DWORD length = vcheck::HOST_PATH_CAPACITY;
    if (!folder_of(install, name, folder) ||
        MsiGetTargetPathW(install, folder, root, &length) != ERROR_SUCCESS || length < 8)
        return false;
    // "...\system\": the root is all before "system\".
    wchar_t* tail = root + length - 7;
    if (root[length - 1] != L'\\' || tail[-1] != L'\\' ||
        CompareStringOrdinal(tail, 6, L"system", 6, TRUE) != CSTR_EQUAL)
        return false;
    tail[0] = 0;
    return true;
}

bool leave_as_it_stands(MSIHANDLE install, const wchar_t* name) {
    return MsiSetComponentStateW(install, name, INSTALLSTATE_ABSENT) == ERROR_SUCCESS;
}

}  // namespace component
