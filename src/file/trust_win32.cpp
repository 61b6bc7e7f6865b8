#include "trust_win32.h"

namespace vcheck {

namespace {

// Rights that change a file, its security or its name.
constexpr ACCESS_MASK WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER |
                                     GENERIC_WRITE | GENERIC_ALL;

// NT SERVICE\TrustedInstaller, which owns the system's own files.
SID_IDENTIFIER_AUTHORITY NT_AUTHORITY = SECURITY_NT_AUTHORITY;
constexpr DWORD TRUSTED_INSTALLER[] = {80, 956008885, 3418522649, 1831038044, 1853292631,
                                       2271478464};

bool is_trusted_installer(PSID sid) {
    PSID known = nullptr;
    if (!AllocateAndInitializeSid(&NT_AUTHORITY, 6, TRUSTED_INSTALLER[0], TRUSTED_INSTALLER[1],
                                  TRUSTED_INSTALLER[2], TRUSTED_INSTALLER[3], TRUSTED_INSTALLER[4],
                                  TRUSTED_INSTALLER[5], 0, 0, &known))
        return false;
    const bool same = EqualSid(sid, known) != 0;
    FreeSid(known);
    return same;
}

// Whether sid is this process's user.
bool is_own_user(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    union {
        TOKEN_USER user;
        unsigned char room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    const bool same = GetTokenInformation(token, TokenUser, &info, sizeof info, &size) &&
                      EqualSid(sid, info.user.User.Sid);
    CloseHandle(token);
    return same;
}

// The administrators, the system, TrustedInstaller or this user.
bool trusted_sid(PSID sid) {
    return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinLocalSystemSid) || is_trusted_installer(sid) ||
           is_own_user(sid);
}

// Whether an entry lets someone outside owner and the trusted write the file.
bool grants_write_to_other(const ACE_HEADER* ace, PSID owner) {
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE)) return false;
    const ACCESS_ALLOWED_ACE* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & WRITE_RIGHTS) == 0) return false;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    return !EqualSid(sid, owner) && !IsWellKnownSid(sid, WinCreatorOwnerSid) &&
           !trusted_sid(sid);
}

}  // namespace

bool security_trusted(PSECURITY_DESCRIPTOR security) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(security, &owner, &defaulted) || owner == nullptr ||
        !trusted_sid(owner))
        return false;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted)) return false;
    // No DACL at all grants everyone everything.
    if (!present || dacl == nullptr) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        if (grants_write_to_other(static_cast<const ACE_HEADER*>(ace), owner)) return false;
    }
    return true;
}

}  // namespace vcheck
