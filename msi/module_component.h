// The module's component in a repair: whether this run reinstalls it,
// the install folder it writes below, and the component left as it stands.
// Windows Installer gives these only after CostFinalize.
#ifndef VCHECK_MSI_MODULE_COMPONENT_H
#define VCHECK_MSI_MODULE_COMPONENT_H

#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

#include "file/path_capacity.h"
#include "package_reading.h"

namespace component {

// Whether this run reinstalls the package's module: the component that
// carries it, installed and asked for again, in out.
bool reinstalled(MSIHANDLE install, wchar_t (&out)[package::KEY_CAPACITY]);

// The folder the reinstall writes system\korlam.nlm below: the parent of
// the component's folder, which must be named system; false otherwise.
bool module_root(MSIHANDLE install, const wchar_t* name,
                 wchar_t (&root)[vcheck::HOST_PATH_CAPACITY]);

// The component taken out of the repair. It is permanent, so Windows
// Installer keeps its files: the module is left untouched.
bool leave_as_it_stands(MSIHANDLE install, const wchar_t* name);

}  // namespace component

#endif
