// Whether a file's security is the administrator's own on Windows: owned by
// Administrators, SYSTEM, TrustedInstaller or this process's user, and
// writable by no one else; and the security of a file for those alone.
#ifndef VCHECK_FILE_TRUST_WIN32_H
#define VCHECK_FILE_TRUST_WIN32_H

#include <stddef.h>
#include <windows.h>

namespace vcheck {

// The descriptor holds the owner and the DACL.
bool security_trusted(PSECURITY_DESCRIPTOR security);

// Through a handle open for READ_CONTROL: the file's owner is one of the trusted.
bool owner_trusted(HANDLE file);

// The same, and no one else may open the file's data or change its security:
// so no one else can hold it open against an open that shares nothing.
bool only_trusted_open(HANDLE file);

// Room for a protected DACL that grants Administrators, SYSTEM and this
// process's user alone; the descriptor points into it, so it is never copied.
constexpr size_t PRIVATE_ACL_ROOM =
    sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE);
struct private_security {
    SECURITY_DESCRIPTOR descriptor;
    union {
        ACL acl;
        unsigned char bytes[PRIVATE_ACL_ROOM];
    } dacl;
};

// Built in place, to make a file with or to narrow one to.
bool make_private_security(private_security* out);

}  // namespace vcheck

#endif
