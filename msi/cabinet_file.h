// A file read out of a cabinet through cabinet.dll's FDI, the cabinet
// being a stream of the running package or a file on the media: its bytes
// handed on in order as the cabinet gives them, never written anywhere.
#ifndef VCHECK_MSI_CABINET_FILE_H
#define VCHECK_MSI_CABINET_FILE_H

#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

#include "package_reading.h"

namespace cabinet {

// The file of out->key from the package's stream of that name.
void read_from_stream(MSIHANDLE database, const wchar_t* name, const package::sink& to,
                      package::reading* out);

// The file of out->key from the cabinet file at out->path.
void read_from_file(const package::sink& to, package::reading* out);

}  // namespace cabinet

#endif
