// A file that lies uncompressed on the package's media, read as a plain
// read-only file and handed on in order.
#ifndef VCHECK_MSI_SOURCE_FILE_H
#define VCHECK_MSI_SOURCE_FILE_H

#include "package_reading.h"

namespace source_file {

// The file at out->path, its bytes to the sink until it wants no more.
void read(const package::sink& to, package::reading* out);

}  // namespace source_file

#endif
