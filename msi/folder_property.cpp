#include "folder_property.h"

bool folder_property(MSIHANDLE install, const wchar_t* name,
                     wchar_t (&out)[vcheck::HOST_PATH_CAPACITY]) {
    // One unit kept back for the backslash that may be added.
    DWORD length = vcheck::HOST_PATH_CAPACITY - 1;
    if (MsiGetPropertyW(install, name, out, &length) != ERROR_SUCCESS || length == 0) {
        out[0] = 0;
        return false;
    }
    if (out[length - 1] != L'\\' && out[length - 1] != L'/') {
        out[length] = L'\\';
        out[length + 1] = L'\0';
    }
    return true;
}
