#include "trust_win32.h"

namespace vcheck {

namespace {

// Rights that change a file, its security or its name.
constexpr ACCESS_MASK WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER |
                                     GENERIC_WRITE | GENERIC_ALL;
// Those and the rest that an open sharing nothing conflicts with: reading or running the data.
constexpr ACCESS_MASK OPEN_RIGHTS =
    WRITE_RIGHTS | FILE_READ_DATA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE;

// NT SERVICE\TrustedInstaller, which owns the system's own files.
constexpr DWORD TRUSTED_INSTALLER[] = {80,         956008885,  3418522649,
                                       1831038044, 1853292631, 2271478464};
constexpr BYTE TRUSTED_INSTALLER_PARTS = sizeof TRUSTED_INSTALLER / sizeof TRUSTED_INSTALLER[0];

// A file's owner and DACL as GetKernelObjectSecurity gives them.
union security_room {
    SECURITY_DESCRIPTOR_RELATIVE head;
    unsigned char bytes[4096];
};

union sid_room {
    SID sid;
    unsigned char bytes[SECURITY_MAX_SID_SIZE];
};

union user_room {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

bool is_trusted_installer(PSID sid) {
    sid_room known;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!InitializeSid(&known.sid, &nt, TRUSTED_INSTALLER_PARTS)) return false;
    for (BYTE i = 0; i < TRUSTED_INSTALLER_PARTS; ++i)
        *GetSidSubAuthority(&known.sid, i) = TRUSTED_INSTALLER[i];
    return EqualSid(sid, &known.sid) != 0;
}

bool own_user(user_room* out) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    const bool read = GetTokenInformation(token, TokenUser, out, sizeof *out, &size) != 0;
    CloseHandle(token);
    return read;
}

// Whether sid is this process's user.
bool is_own_user(PSID sid) {
    user_room own;
    return own_user(&own) && EqualSid(sid, own.user.User.Sid);
}

// The administrators, the system, TrustedInstaller or this user.
bool trusted_sid(PSID sid) {
    return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinLocalSystemSid) || is_trusted_installer(sid) || is_own_user(sid);
}

// Entries that take rights away and grant none.
bool only_denies(BYTE type) {
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// Whether an entry lets someone outside owner and the trusted have any of rights.
bool grants_to_other(const ACE_HEADER* ace, PSID owner, ACCESS_MASK rights) {
    if ((ace->AceFlags & INHERIT_ONLY_ACE) || only_denies(ace->AceType)) return false;
    // Any other kind of grant, whose trustee is not read here, is taken for a stranger's.
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE && ace->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
        return true;
    // A callback entry starts as a plain one: the mask, then the trustee.
    const ACCESS_ALLOWED_ACE* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & rights) == 0) return false;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    // CREATOR OWNER only marks what is passed on; OWNER RIGHTS is the owner.
    return !EqualSid(sid, owner) && !IsWellKnownSid(sid, WinCreatorOwnerSid) &&
           !IsWellKnownSid(sid, WinCreatorOwnerRightsSid) && !trusted_sid(sid);
}

// The descriptor's owner where it is one of the trusted, else null.
PSID trusted_owner(PSECURITY_DESCRIPTOR security) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(security, &owner, &defaulted) || owner == nullptr)
        return nullptr;
    return trusted_sid(owner) ? owner : nullptr;
}

// A trusted owner, and a DACL that gives no one else any of rights.
bool trusted_with(PSECURITY_DESCRIPTOR security, ACCESS_MASK rights) {
    const PSID owner = trusted_owner(security);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (owner == nullptr || !GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted))
        return false;
    // No DACL at all grants everyone everything.
    if (!present || dacl == nullptr) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        if (grants_to_other(static_cast<const ACE_HEADER*>(ace), owner, rights)) return false;
    }
    return true;
}

bool read_security(HANDLE file, SECURITY_INFORMATION asked, security_room* out) {
    DWORD needed = 0;
    return GetKernelObjectSecurity(file, asked, out, sizeof *out, &needed) != 0;
}

// Every right on a file given to sid.
bool grant_all(PACL acl, PSID sid) {
    return AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) != 0;
}

bool grant_all_to_known(PACL acl, WELL_KNOWN_SID_TYPE type) {
    sid_room sid;
    DWORD size = sizeof sid;
    return CreateWellKnownSid(type, nullptr, &sid, &size) && grant_all(acl, &sid);
}

}  // namespace

bool security_trusted(PSECURITY_DESCRIPTOR security) {
    return trusted_with(security, WRITE_RIGHTS);
}

bool owner_trusted(HANDLE file) {
    security_room security;
    return read_security(file, OWNER_SECURITY_INFORMATION, &security) &&
           trusted_owner(&security) != nullptr;
}

bool only_trusted_open(HANDLE file) {
    security_room security;
    return read_security(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &security) &&
           trusted_with(&security, OPEN_RIGHTS);
}

bool make_private_security(private_security* out) {
    user_room own;
    PACL acl = &out->dacl.acl;
    return own_user(&own) && InitializeAcl(acl, sizeof out->dacl, ACL_REVISION) &&
           grant_all_to_known(acl, WinBuiltinAdministratorsSid) &&
           grant_all_to_known(acl, WinLocalSystemSid) && grant_all(acl, own.user.User.Sid) &&
           InitializeSecurityDescriptor(&out->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&out->descriptor, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&out->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

}  // namespace vcheck
