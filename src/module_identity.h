// What a version file may say of the module beyond its version: the size
// and SHA-256 of the module it names, after the three numbers, as in
// "VeRsIoN# major::4 minor::3 revision::0 size::1048576 sha256::<64 hex>".
// The check's reader takes the three numbers alone and skips the rest, so
// such a file reads as one without them does.
#ifndef VCHECK_MODULE_IDENTITY_H
#define VCHECK_MODULE_IDENTITY_H

#include <stdint.h>

#include "sha256.h"
#include "version_record.h"

namespace vcheck {

struct module_identity {
    bool sized;   // size holds the module's size in bytes
    int64_t size;
    bool hashed;  // sha256 holds the module's digest
    unsigned char sha256[SHA256_SIZE];
};

// The "size::" and "sha256::" fields after the record's marker in a version
// file's head, up to its first NUL; those missing or malformed are left unset.
void read_module_identity(const unsigned char* head, int32_t count, module_identity* out);

}  // namespace vcheck

#endif
