// Where the DLL that holds this code was loaded from: the folder where an
// installer unpacks what it calls (NSIS's $PLUGINSDIR, Inno Setup's {tmp}).
#ifndef VCHECK_FILE_OWN_FOLDER_WIN32_H
#define VCHECK_FILE_OWN_FOLDER_WIN32_H

namespace vcheck {

// Whether path names a file in that folder, its name compared as Windows
// compares names, without regard to case.
bool beside_this_dll(const wchar_t* path);

}  // namespace vcheck

#endif
