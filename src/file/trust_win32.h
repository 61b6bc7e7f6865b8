// Whether a file's security is the administrator's own on Windows: owned by
// Administrators, SYSTEM, TrustedInstaller or this process's user, and
// writable by no one else.
#ifndef VCHECK_FILE_TRUST_WIN32_H
#define VCHECK_FILE_TRUST_WIN32_H

#include <windows.h>

namespace vcheck {

// The descriptor holds the owner and the DACL.
bool security_trusted(PSECURITY_DESCRIPTOR security);

}  // namespace vcheck

#endif
