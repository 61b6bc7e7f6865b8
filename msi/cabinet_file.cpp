// The File table names the component's file by key and sequence, the Media
// table the cabinet that holds that sequence, a "#name" cabinet a stream of
// _Streams; FDI reads that stream through callbacks that serve it in place,
// from a window of its bytes.
#include "cabinet_file.h"

#include <fdi.h>
#include <stdio.h>
#include <string.h>

namespace cabinet {

namespace {

// Bytes of the cabinet stream held at a time.
constexpr UINT WINDOW_SIZE = 32768;
// Bytes kept from the window's end when it moves on: FDI steps back over
// the part of a name it read ahead (256 bytes at first).
constexpr UINT WINDOW_KEPT = 4096;

// The cabinet's stream as FDI reads it: read in order into the window, and
// fetched anew to step back before the window.
struct stream {
    MSIHANDLE view;
    MSIHANDLE name;    // the query's parameter: the stream's name
    MSIHANDLE record;  // its Data field is the stream
    int64_t size;
    int64_t pos;    // where FDI reads next
    int64_t start;  // the window's first byte in the stream
    UINT length;    // bytes in the window
    UINT error;     // of a failed fetch or read
    unsigned char window[WINDOW_SIZE];
};

// The file as FDI hands it out.
struct output {
    const sink* to;
    int64_t delivered;
    bool stopped;
};

// All that one FDICopy works on, its notifications' context.
struct copy {
    stream cab;
    output file;
    char key[3 * KEY_CAPACITY];  // the file's name in the cabinet
    bool found;
    int64_t size;
};

// A view closed and let go, where one was opened.
void close_view(MSIHANDLE view) {
    if (view == 0) return;
    MsiViewClose(view);
    MsiCloseHandle(view);
}

// The first row of a query given one string; 0, with error, when there is none.
MSIHANDLE first_row(MSIHANDLE database, const wchar_t* query, const wchar_t* value, UINT* error) {
    MSIHANDLE view = 0;
    MSIHANDLE row = 0;
    const MSIHANDLE given = MsiCreateRecord(1);
    MsiRecordSetStringW(given, 1, value);
    UINT r = MsiDatabaseOpenViewW(database, query, &view);
    if (r == ERROR_SUCCESS) r = MsiViewExecute(view, given);
    if (r == ERROR_SUCCESS) r = MsiViewFetch(view, &row);
    MsiCloseHandle(given);
    close_view(view);
    *error = r;
    return r == ERROR_SUCCESS ? row : 0;
}

// A string field, cut to fit; false when it is empty or does not fit.
bool string_field(MSIHANDLE row, UINT field, wchar_t* out, size_t capacity) {
    DWORD length = static_cast<DWORD>(capacity);
    const UINT r = MsiRecordGetStringW(row, field, out, &length);
    if (r != ERROR_SUCCESS) out[0] = 0;
    return r == ERROR_SUCCESS && length > 0;
}

// The component's file: its key, and its sequence, which names its Media row.
bool find_file(MSIHANDLE database, const wchar_t* component, int* sequence, reading* out) {
    const MSIHANDLE row =
        first_row(database, L"SELECT `File`, `Sequence` FROM `File` WHERE `Component_` = ?",
                  component, &out->error);
    if (row == 0) {
        out->why = fault::no_file;
        return false;
    }
    const bool named = string_field(row, 1, out->key, KEY_CAPACITY);
    *sequence = MsiRecordGetInteger(row, 2);
    MsiCloseHandle(row);
    if (!named) out->why = fault::no_file;
    return named;
}

// The Media row that takes the sequence: the first whose LastSequence reaches it.
bool find_cabinet(MSIHANDLE database, int sequence, reading* out) {
    MSIHANDLE view = 0;
    UINT r =
        MsiDatabaseOpenViewW(database, L"SELECT `LastSequence`, `Cabinet` FROM `Media`", &view);
    if (r == ERROR_SUCCESS) r = MsiViewExecute(view, 0);
    int best = -1;
    MSIHANDLE row = 0;
    while (r == ERROR_SUCCESS && (r = MsiViewFetch(view, &row)) == ERROR_SUCCESS) {
        const int last = MsiRecordGetInteger(row, 1);
        if (last >= sequence && (best < 0 || last < best)) {
            best = last;
            string_field(row, 2, out->cabinet, CABINET_CAPACITY);
        }
        MsiCloseHandle(row);
    }
    close_view(view);
    if (best < 0) {
        out->why = fault::no_media;
        out->error = r == ERROR_NO_MORE_ITEMS ? 0 : r;
        return false;
    }
    if (out->cabinet[0] == 0) out->why = fault::no_cabinet;
    if (out->cabinet[0] != 0 && out->cabinet[0] != L'#') out->why = fault::external;
    return out->why == fault::none;
}

// The stream's row fetched anew, its bytes read from the start.
bool fetch(stream* s) {
    if (s->record != 0) MsiCloseHandle(s->record);
    s->record = 0;
    MsiViewClose(s->view);
    UINT r = MsiViewExecute(s->view, s->name);
    if (r == ERROR_SUCCESS) r = MsiViewFetch(s->view, &s->record);
    s->start = 0;
    s->length = 0;
    s->error = r;
    return r == ERROR_SUCCESS;
}

// The cabinet's stream, named by the Media row's "#name", fetched.
bool open_stream(MSIHANDLE database, stream* s, reading* out) {
    s->name = MsiCreateRecord(1);
    MsiRecordSetStringW(s->name, 1, out->cabinet + 1);
    UINT r =
        MsiDatabaseOpenViewW(database, L"SELECT `Data` FROM `_Streams` WHERE `Name` = ?", &s->view);
    if (r == ERROR_SUCCESS && !fetch(s)) r = s->error;
    out->error = r;
    if (r != ERROR_SUCCESS) out->why = fault::no_stream;
    s->size = r == ERROR_SUCCESS ? MsiRecordDataSize(s->record, 1) : 0;
    s->error = 0;
    return r == ERROR_SUCCESS;
}

void close_stream(stream* s) {
    if (s->record != 0) MsiCloseHandle(s->record);
    close_view(s->view);
    MsiCloseHandle(s->name);
}

// The window moved on past its end, its last bytes kept: the bytes read,
// 0 at the stream's end, -1 when the read fails.
int fill(stream* s) {
    if (s->length == WINDOW_SIZE) {
        memmove(s->window, s->window + WINDOW_SIZE - WINDOW_KEPT, WINDOW_KEPT);
        s->start += WINDOW_SIZE - WINDOW_KEPT;
        s->length = WINDOW_KEPT;
    }
    DWORD count = WINDOW_SIZE - s->length;
    const UINT r =
        MsiRecordReadStream(s->record, 1, reinterpret_cast<char*>(s->window + s->length), &count);
    if (r != ERROR_SUCCESS) {
        s->error = r;
        return -1;
    }
    s->length += count;
    return static_cast<int>(count);
}

// Up to count bytes from pos on, fewer only at the stream's end; UINT(-1)
// when a read fails.
UINT read_at(stream* s, unsigned char* out, UINT count) {
    UINT got = 0;
    while (got < count) {
        if (s->pos < s->start && !fetch(s)) return static_cast<UINT>(-1);
        const int64_t end = s->start + s->length;
        if (s->pos >= end) {
            const int n = fill(s);
            if (n < 0) return static_cast<UINT>(-1);
            if (n == 0) break;
            continue;
        }
        const int64_t left = end - s->pos;
        const UINT n = left < count - got ? static_cast<UINT>(left) : count - got;
        memcpy(out + got, s->window + (s->pos - s->start), n);
        got += n;
        s->pos += n;
    }
    return got;
}

// FDI opens the cabinet by a name alone: "|" and the stream's address in hex.
constexpr size_t NAME_SIZE = 1 + 16 + 1;
constexpr char HEX[] = "0123456789abcdef";

void name_of(const stream* s, char (&name)[NAME_SIZE]) {
    const uint64_t at = reinterpret_cast<uintptr_t>(s);
    name[0] = '|';
    for (int i = 0; i < 16; ++i) name[1 + i] = HEX[(at >> (60 - 4 * i)) & 15];
    name[NAME_SIZE - 1] = 0;
}

// The stream that a name of name_of's form stands for; null for any other.
stream* stream_named(const char* name) {
    const char* hex = strchr(name, '|');
    if (hex == nullptr || strlen(hex + 1) != 16) return nullptr;
    uint64_t at = 0;
    for (const char* c = hex + 1; *c != 0; ++c) {
        const char* digit = strchr(HEX, *c);
        if (digit == nullptr) return nullptr;
        at = at << 4 | static_cast<uint64_t>(digit - HEX);
    }
    return reinterpret_cast<stream*>(static_cast<uintptr_t>(at));
}

// FDI's memory: cabinet.dll allocates on its own heap anyway, so the
// process heap here.
FNALLOC(fdi_alloc) {
    return HeapAlloc(GetProcessHeap(), 0, cb);
}

FNFREE(fdi_free) {
    HeapFree(GetProcessHeap(), 0, pv);
}

// The cabinet alone is opened, read from its start.
FNOPEN(fdi_open) {
    (void)oflag;
    (void)pmode;
    stream* s = stream_named(pszFile);
    if (s == nullptr) return -1;
    s->pos = 0;
    return reinterpret_cast<INT_PTR>(s);
}

// The cabinet's bytes, from the window.
FNREAD(fdi_read) {
    return read_at(reinterpret_cast<stream*>(hf), static_cast<unsigned char*>(pv), cb);
}

// A sink that wants no more ends the copy: FDI reads no further.
FNWRITE(fdi_write) {
    output* o = reinterpret_cast<output*>(hf);
    o->delivered += cb;
    if (o->to->take(o->to->context, static_cast<const unsigned char*>(pv), cb)) return cb;
    o->stopped = true;
    return static_cast<UINT>(-1);
}

// Nothing to close: the stream is closed once FDICopy returns, and the
// file was never opened.
FNCLOSE(fdi_close) {
    (void)hf;
    return 0;
}

// Only pos moves: the next read gets there.
FNSEEK(fdi_seek) {
    stream* s = reinterpret_cast<stream*>(hf);
    const int64_t from = seektype == SEEK_SET ? 0 : seektype == SEEK_CUR ? s->pos : s->size;
    const int64_t to = from + dist;
    if (to < 0 || to > 0x7fffffff) return -1;
    s->pos = to;
    return static_cast<LONG>(to);
}

// The file of the key alone is handed out; a cabinet continued in another
// is not read on.
FNFDINOTIFY(fdi_notify) {
    copy* c = static_cast<copy*>(pfdin->pv);
    switch (fdint) {
        case fdintCOPY_FILE:
            if (c->found || strcmp(pfdin->psz1, c->key) != 0) return 0;
            c->found = true;
            c->size = pfdin->cb;
            return reinterpret_cast<INT_PTR>(&c->file);
        case fdintCLOSE_FILE_INFO:
            return TRUE;
        case fdintNEXT_CABINET:
            return -1;
        default:
            return 0;
    }
}

// The file's bytes through FDI into the sink.
void copy_out(copy* c, reading* out) {
    ERF erf{};
    HFDI fdi = FDICreate(fdi_alloc, fdi_free, fdi_open, fdi_read, fdi_write, fdi_close, fdi_seek,
                         cpuUNKNOWN, &erf);
    if (fdi == nullptr) {
        out->why = fault::no_fdi;
        out->fdi_error = erf.erfOper;
        return;
    }
    char name[NAME_SIZE];
    name_of(&c->cab, name);
    char path[] = "";
    const BOOL copied = FDICopy(fdi, name, path, 0, fdi_notify, nullptr, c);
    FDIDestroy(fdi);
    out->size = c->found ? c->size : -1;
    out->delivered = c->file.delivered;
    out->stopped = c->file.stopped;
    if (out->stopped) return;
    if (!copied) {
        out->why = c->cab.error != 0 ? fault::unread : fault::broken;
        out->error = c->cab.error;
        out->fdi_error = erf.erfOper;
    } else if (!c->found) {
        out->why = fault::not_held;
    }
}

void start(reading* out) {
    out->why = fault::none;
    out->error = 0;
    out->fdi_error = 0;
    out->size = -1;
    out->delivered = 0;
    out->stopped = false;
    out->key[0] = 0;
    out->cabinet[0] = 0;
}

// From the tables to the file's bytes, in the package's database.
void read_from(MSIHANDLE database, const wchar_t* component, const sink& to, reading* out) {
    int sequence = 0;
    if (!find_file(database, component, &sequence, out) || !find_cabinet(database, sequence, out))
        return;
    copy c{};
    c.file.to = &to;
    WideCharToMultiByte(CP_UTF8, 0, out->key, -1, c.key, sizeof c.key, nullptr, nullptr);
    if (open_stream(database, &c.cab, out)) copy_out(&c, out);
    close_stream(&c.cab);
}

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

}  // namespace

void read_component_file(MSIHANDLE install, const wchar_t* component, const sink& to,
                         reading* out) {
    start(out);
    const MSIHANDLE database = MsiGetActiveDatabase(install);
    if (database == 0) {
        out->why = fault::no_database;
        return;
    }
    read_from(database, component, to, out);
    MsiCloseHandle(database);
}

bool read_whole(const reading& r) {
    return r.why == fault::none && !r.stopped && r.delivered == r.size;
}

void fault_words(const reading& r, char* out, size_t size) {
    char key[3 * KEY_CAPACITY];
    char cab[3 * CABINET_CAPACITY];
    WideCharToMultiByte(CP_UTF8, 0, r.key, -1, key, sizeof key, nullptr, nullptr);
    WideCharToMultiByte(CP_UTF8, 0, r.cabinet, -1, cab, sizeof cab, nullptr, nullptr);
    const char* stream = cab[0] == '#' ? cab + 1 : cab;
    int n = 0;
    switch (r.why) {
        case fault::none:
            n = snprintf(out, size, "none");
            break;
        case fault::no_database:
            n = snprintf(out, size, "the running package's database cannot be opened");
            break;
        case fault::no_file:
            n = snprintf(out, size, "its File table holds no file of the component");
            break;
        case fault::no_media:
            n = snprintf(out, size, "no row of its Media table takes the file %s", key);
            break;
        case fault::no_cabinet:
            n = snprintf(out, size,
                         "the Media row of %s names no cabinet: the file is not in "
                         "the package",
                         key);
            break;
        case fault::external:
            n = snprintf(out, size, "its cabinet %s lies beside the package, not in it", cab);
            break;
        case fault::no_stream:
            n = snprintf(out, size, "it holds no stream %s for its cabinet", stream);
            break;
        case fault::unread:
            n = snprintf(out, size, "reading its cabinet %s failed", stream);
            break;
        case fault::no_fdi:
            n = snprintf(out, size, "cabinet.dll's FDI would not start: %s (FDI error %d)",
                         fdi_error_words(r.fdi_error), r.fdi_error);
            break;
        case fault::broken:
            n = snprintf(out, size, "cabinet.dll cannot read its cabinet %s: %s (FDI error %d)",
                         stream, fdi_error_words(r.fdi_error), r.fdi_error);
            break;
        case fault::not_held:
            n = snprintf(out, size, "its cabinet %s holds no file %s", stream, key);
            break;
    }
    // Windows Installer's error, where a query or a read failed rather than found nothing.
    if (r.error != 0 && r.error != ERROR_NO_MORE_ITEMS && n >= 0 && static_cast<size_t>(n) < size)
        snprintf(out + n, size - static_cast<size_t>(n), " (error %lu)",
                 static_cast<unsigned long>(r.error));
}

}  // namespace cabinet
