// The package's own module as the action reads it, wherever the package
// keeps it (its embedded cabinet, a cabinet beside it, or its source tree):
// its bytes handed on in order, or why they could not be.
#ifndef VCHECK_MSI_PACKAGE_READING_H
#define VCHECK_MSI_PACKAGE_READING_H

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "file/file_read.h"
#include "file/path_capacity.h"

namespace package {

// Why the module could not be read from the package.
enum class fault {
    none,
    no_database,         // the running package's database cannot be had
    no_file,             // the File table holds no file of the module's name
    several_components,  // components other than the kit's carry one each: none is told apart
    no_media,            // no Media row takes the file's sequence
    no_cabinet,          // a compressed file whose Media row names no cabinet
    no_source,           // the package's source folder is not known
    no_path,             // the file's path on the media does not fit
    unopened,            // the cabinet or the file on the media will not open
    no_stream,           // the package holds no stream of the cabinet's name
    unread,              // a read of the cabinet or the file failed
    no_fdi,              // FDI would not start
    broken,              // FDI could not read the cabinet
    not_held,            // the cabinet holds no file of the File table's key
};

// Where the package keeps the module's bytes.
enum class layout {
    embedded_cabinet,  // a "#name" cabinet, a stream of the package
    external_cabinet,  // a cabinet file in the source folder
    source_tree,       // the file itself, uncompressed, on the media
};

// Where the file's bytes go, in order; take answers false once it needs no more.
struct sink {
    bool (*take)(void* context, const unsigned char* bytes, uint32_t count);
    void* context;
};

// A File or Component key, and a Media row's Cabinet, with their NULs.
constexpr size_t KEY_CAPACITY = 73;
constexpr size_t CABINET_CAPACITY = 256;
// A path on the media, as a folder property may be long.
constexpr size_t MEDIA_PATH_CAPACITY = vcheck::HOST_PATH_CAPACITY;

struct reading {
    fault why;
    layout where;
    UINT error;                              // the system's or Windows Installer's error, or 0
    int fdi_error;                           // FDI's FDIERROR where why is broken or no_fdi, else 0
    int64_t size;                            // the file's bytes as the media gives them, or -1
    int64_t delivered;                       // bytes handed to the sink
    bool stopped;                            // the sink took no more: the rest was never read
    wchar_t key[KEY_CAPACITY];               // the file's File key, or empty
    wchar_t component[KEY_CAPACITY];         // its component, or empty
    wchar_t other_component[KEY_CAPACITY];   // a second component with the name, or empty
    wchar_t cabinet[CABINET_CAPACITY];       // its Media row's Cabinet, or empty
    wchar_t path[MEDIA_PATH_CAPACITY];       // the cabinet's or the file's path on the media, or empty
};

// A reading before anything was looked up.
void begin_reading(reading* out);

// The file at out->path opened for reading, with its size, which the file
// layer leaves unknown at open; false, with the fault, where it will not open.
bool open_on_media(reading* out, vcheck::file_handle* file, int64_t* size);

// Whether every byte of the file was handed on.
bool read_whole(const reading& r);

// Why the file could not be read, in UTF-8 words naming the tables' rows.
void fault_words(const reading& r, char* out, size_t size);

}  // namespace package

#endif
