// A folder held in a property of the running package.
#ifndef VCHECK_MSI_FOLDER_PROPERTY_H
#define VCHECK_MSI_FOLDER_PROPERTY_H

#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

#include "file/path_capacity.h"

// The property's folder with its final backslash; false, out empty, when it
// is empty, missing or too long.
bool folder_property(MSIHANDLE install, const wchar_t* name,
                     wchar_t (&out)[vcheck::HOST_PATH_CAPACITY]);

#endif
