// A component's file read out of the running package's own cabinet, an
// embedded stream, through cabinet.dll's FDI: its bytes handed on in order
// as the cabinet gives them, never written anywhere.
#ifndef VCHECK_MSI_CABINET_FILE_H
#define VCHECK_MSI_CABINET_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <windows.h>
// windows.h first: msiquery.h needs its types.
#include <msiquery.h>

namespace cabinet {

// Why the file could not be read from the package.
enum class fault {
    none,
    no_database,  // the running package's database cannot be had
    no_file,      // the File table holds no file of the component
    no_media,     // no Media row takes the file's sequence
    no_cabinet,   // its Media row names no cabinet: the file lies outside the package
    external,     // its cabinet lies beside the package, not in it
    no_stream,    // the package holds no stream of the cabinet's name
    unread,       // a read of the cabinet's stream failed
    no_fdi,       // FDI would not start
    broken,       // FDI could not read the cabinet
    not_held,     // the cabinet holds no file of the File table's key
};

// Where the file's bytes go, in order; take answers false once it needs no more.
struct sink {
    bool (*take)(void* context, const unsigned char* bytes, uint32_t count);
    void* context;
};

// A File key, and a Media row's Cabinet, with their NULs.
constexpr size_t KEY_CAPACITY = 73;
constexpr size_t CABINET_CAPACITY = 256;

struct reading {
    fault why;
    UINT error;                         // Windows Installer's error of a failed query or read, or 0
    int fdi_error;                      // FDI's FDIERROR where why is broken or no_fdi, else 0
    int64_t size;                       // the file's bytes as the cabinet gives them, or -1
    int64_t delivered;                  // bytes handed to the sink
    bool stopped;                       // the sink took no more: the rest was never read
    wchar_t key[KEY_CAPACITY];          // the file's File key, or empty
    wchar_t cabinet[CABINET_CAPACITY];  // its Media row's Cabinet, or empty
};

// The one file of component in the running package, from its embedded cabinet.
void read_component_file(MSIHANDLE install, const wchar_t* component, const sink& to, reading* out);

// Whether every byte of the file was handed on.
bool read_whole(const reading& r);

// Why the file could not be read, in UTF-8 words naming the tables' rows.
void fault_words(const reading& r, char* out, size_t size);

}  // namespace cabinet

#endif
