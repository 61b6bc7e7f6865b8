// A reading's start, and its account in words.
#include "package_reading.h"

#include <fdi.h>
#include <stdio.h>

namespace package {

namespace {

// Each answer is a fragment that words_of sets after a colon, with the raw number beside it, so a
// code that falls to the default can still be told from the log.
const char* fdi_error_words(int error) {
    switch (error) {
        case FDIERROR_NOT_A_CABINET:
            return "it is not a cabinet";
        case FDIERROR_UNKNOWN_CABINET_VERSION:
            return "its cabinet version is unknown";
        case FDIERROR_CORRUPT_CABINET:
            return "it is corrupt";
        case FDIERROR_ALLOC_FAIL:
            return "out of memory";
        case FDIERROR_BAD_COMPR_TYPE:
            return "its compression is unknown";
        case FDIERROR_MDI_FAIL:
            return "its data does not decompress";
        case FDIERROR_RESERVE_MISMATCH:
        case FDIERROR_WRONG_CABINET:
            return "it continues in another cabinet";
        default:
            return "FDI failed";
    }
}

// A field of the reading in UTF-8.
struct utf8 {
    // One UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair four for its two
    // units, so a full field fits with its NUL.
    char text[3 * MEDIA_PATH_CAPACITY];
    explicit utf8(const wchar_t* wide) {
        // The length -1 converts up to and including the NUL, so the field must be terminated and
        // text then is too.
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    }
};

// What the media holds the bytes in: the cabinet, or the file itself.
const char* held_in(const reading& r) {
    return r.where == layout::source_tree ? "its file" : "its cabinet";
}

// Returns snprintf's count, which is size or more when the words were cut; fault_words relies on
// it to find their end.
int words_of(const reading& r, char* out, size_t size) {
    const utf8 key(r.key), cab(r.cabinet), path(r.path);
    // An embedded cabinet is written "#name" but its stream is called "name": "#a.cab" gives
    // "a.cab", while an external "a.cab" stays as it is.
    const char* stream = cab.text[0] == '#' ? cab.text + 1 : cab.text;
    switch (r.why) {
        case fault::none:
            return snprintf(out, size, "none");
        case fault::no_database:
            return snprintf(out, size, "the running package's database cannot be opened");
        case fault::no_file:
            return snprintf(out, size, "its File table holds no file named korlam.nlm");
        // The two utf8 temporaries live until the whole return expression is done, so their text
        // is still there while snprintf reads it.
        case fault::several_components:
            return snprintf(out, size,
                            "its components %s and %s each carry a korlam.nlm and neither is "
                            "VCheckModule, so which is the module cannot be told",
                            utf8(r.component).text, utf8(r.other_component).text);
        case fault::no_media:
            return snprintf(out, size, "no row of its Media table takes the file %s", key.text);
        case fault::no_cabinet:
            return snprintf(out, size,
                            "the Media row of %s names no cabinet: the file is not in "
                            "the package",
                            key.text);
        case fault::no_source:
            return snprintf(out, size,
                            "its source folder is not known: SourceDir and OriginalDatabase "
                            "are empty");
        // The path did not fit, so the file is named by its key or its cabinet instead.
        case fault::no_path:
            return snprintf(out, size, "the path of %s %s on the media is too long", held_in(r),
                            r.where == layout::source_tree ? key.text : cab.text);
        case fault::unopened:
            return snprintf(out, size, "%s %s cannot be opened at %s", held_in(r),
                            r.where == layout::source_tree ? key.text : cab.text, path.text);
        case fault::no_stream:
            return snprintf(out, size, "it holds no stream %s for its cabinet", stream);
        case fault::unread:
            return snprintf(out, size, "reading %s %s failed", held_in(r),
                            r.where == layout::source_tree ? path.text : stream);
        case fault::no_fdi:
            return snprintf(out, size, "cabinet.dll's FDI would not start: %s (FDI error %d)",
                            fdi_error_words(r.fdi_error), r.fdi_error);
        case fault::broken:
            return snprintf(out, size, "cabinet.dll cannot read its cabinet %s: %s (FDI error %d)",
                            stream, fdi_error_words(r.fdi_error), r.fdi_error);
        case fault::not_held:
            return snprintf(out, size, "its cabinet %s holds no file %s", stream, key.text);
    }
    // Every fault returns above; a value outside the enumeration writes nothing and counts as no
    // words.
    return 0;
}

}  // namespace

// out->path must be set beforehand. After true the caller owns the handle and closes it; size may
// point into the same reading, as source_file::read has it.
bool open_on_media(reading* out, vcheck::file_handle* file, int64_t* size) {
    vcheck::open_failure why{};
    if (!vcheck::open_existing_file(out->path, file, &why)) {
        out->why = fault::unopened;
        out->error = why.error;
        return false;
    }
    vcheck::system_error error = 0;
    *size = vcheck::file_size(*file, &error);
    return true;
}

// The struct has no initialisers, so its fields are indeterminate until this has run.
void begin_reading(reading* out) {
    out->why = fault::none;
    out->where = layout::embedded_cabinet;
    out->error = 0;
    out->fdi_error = 0;
    // With delivered at 0, a size of -1 keeps an untouched reading from passing read_whole,
    // whereas an empty file, 0 of 0, passes.
    out->size = -1;
    out->delivered = 0;
    out->stopped = false;
    out->key[0] = 0;
    out->component[0] = 0;
    out->other_component[0] = 0;
    out->cabinet[0] = 0;
    out->path[0] = 0;
}

// The stopped test is not covered by the count: source_file adds a block to delivered before the
// sink answers, so a sink that refuses the last block leaves delivered equal to size.
bool read_whole(const reading& r) {
    return r.why == fault::none && !r.stopped && r.delivered == r.size;
}

void fault_words(const reading& r, char* out, size_t size) {
    // The error is added only behind words that fit. With size 64 and words of 70 characters n is
    // 70, and out + n would lie past the buffer.
    const int n = words_of(r, out, size);
    // The system's error, where a query, an open or a read failed rather than found nothing.
    if (r.error != 0 && r.error != ERROR_NO_MORE_ITEMS && n >= 0 && static_cast<size_t>(n) < size)
        snprintf(out + n, size - static_cast<size_t>(n), " (error %lu)",
                 static_cast<unsigned long>(r.error));
}

}  // namespace package
