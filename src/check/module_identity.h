// What a version file may say of the module beyond its version: the size
// and SHA-256 of the module it names, as whole words after the three numbers
// on their line, as in
// "VeRsIoN# major::4 minor::3 revision::0 size::1048576 sha256::<64 hex>".
// The check's reader takes the three numbers alone and skips the rest, so
// such a file reads as one without them does.
#ifndef VCHECK_MODULE_IDENTITY_H
#define VCHECK_MODULE_IDENTITY_H

#include <stdint.h>

#include "sha256/sha256.h"
#include "version_record.h"

namespace vcheck {

// A field that makes the version file unusable to an install.
enum class identity_fault : uint8_t {
    none,
    malformed,  // its value is not whole decimal digits, or not 64 hex digits
    repeated,   // the field is given twice
};

struct module_identity {
    bool sized;   // size holds the module's size in bytes
    int64_t size;
    bool hashed;  // sha256 holds the module's digest
    unsigned char sha256[SHA256_SIZE];
    identity_fault fault;
    const char* faulty_field;  // "size::" or "sha256::" where fault is set, else null
};

// The "size::" and "sha256::" fields after the record's three numbers in a
// version file's head, on the line where the numbers end, up to the first
// NUL: each a whole word whose value ends at a space or at the line's end.
// Missing ones are left unset; a malformed or repeated one sets fault and
// leaves both unset.
void read_module_identity(const unsigned char* head, int32_t count, module_identity* out);

}  // namespace vcheck

#endif
