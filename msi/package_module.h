// The package's korlam.nlm: found by its name in the File table, in the
// kit's component or the one component that carries it, and read from
// wherever the package keeps it.
#ifndef VCHECK_MSI_PACKAGE_MODULE_H
#define VCHECK_MSI_PACKAGE_MODULE_H

#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

#include "package_reading.h"

namespace package {

// The running package's module, its bytes to the sink; out says where it
// lay and, where it could not be read, why.
void read_module(MSIHANDLE install, const sink& to, reading* out);

// The module's File key and component alone, for a step that reads no bytes.
bool find_module(MSIHANDLE database, reading* out);

// A component's Directory_: the folder it installs to, and whose source
// names lead to its files on the media.
bool component_folder(MSIHANDLE database, const wchar_t* component,
                      wchar_t (&out)[KEY_CAPACITY]);

}  // namespace package

#endif
