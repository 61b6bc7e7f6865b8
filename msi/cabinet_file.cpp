// FDI reads the cabinet through callbacks that serve it in place, from a
// window of its bytes: a stream of _Streams, fetched anew to step back, or a
// file on the media, rewound.
#include "cabinet_file.h"

#include <fdi.h>
#include <stdio.h>
#include <string.h>

#include "file/file_read.h"
#include "table_rows.h"

namespace cabinet {

using package::fault;
using package::reading;
using package::sink;

namespace {

// Bytes of the cabinet stream held at a time.
constexpr UINT WINDOW_SIZE = 32768;
// Bytes kept from the window's end when it moves on: FDI steps back over
// the part of a name it read ahead (256 bytes at first).
constexpr UINT WINDOW_KEPT = 4096;

// The cabinet as FDI reads it: read in order into the window, and read
// again from its start to step back before the window.
struct stream {
    vcheck::file_handle file;  // a cabinet on the media, or value 0 for a stream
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
    stream* cab;
    output file;
    char key[3 * package::KEY_CAPACITY];  // the file's name in the cabinet
    bool found;
    int64_t size;
};

// The cabinet read again from its start: the file rewound, the stream's row fetched anew.
bool fetch(stream* s) {
    s->start = 0;
    s->length = 0;
    if (s->file.value != 0) {
        vcheck::system_error error = 0;
        const bool rewound = vcheck::rewind_file(s->file, &error);
        s->error = error;
        return rewound;
    }
    if (s->record != 0) MsiCloseHandle(s->record);
    s->record = 0;
    MsiViewClose(s->view);
    UINT r = MsiViewExecute(s->view, s->name);
    if (r == ERROR_SUCCESS) r = MsiViewFetch(s->view, &s->record);
    s->error = r;
    return r == ERROR_SUCCESS;
}

// The cabinet's stream of that name, fetched.
bool open_stream(MSIHANDLE database, const wchar_t* name, stream* s, reading* out) {
    s->name = MsiCreateRecord(1);
    MsiRecordSetStringW(s->name, 1, name);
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
    rows::close_view(s->view);
    MsiCloseHandle(s->name);
}

// The next bytes of the file or the stream, as many as count allows: false when the read fails.
bool read_next(stream* s, unsigned char* into, DWORD* count) {
    if (s->file.value == 0) {
        const UINT r = MsiRecordReadStream(s->record, 1, reinterpret_cast<char*>(into), count);
        s->error = r;
        return r == ERROR_SUCCESS;
    }
    vcheck::system_error error = 0;
    const int32_t n = vcheck::read_some(s->file, into, static_cast<int32_t>(*count), &error);
    s->error = error;
    *count = n > 0 ? static_cast<DWORD>(n) : 0;
    return n >= 0;
}

// The window moved on past its end, its last bytes kept: the bytes read,
// 0 at the cabinet's end, -1 when the read fails.
int fill(stream* s) {
    if (s->length == WINDOW_SIZE) {
        memmove(s->window, s->window + WINDOW_SIZE - WINDOW_KEPT, WINDOW_KEPT);
        s->start += WINDOW_SIZE - WINDOW_KEPT;
        s->length = WINDOW_KEPT;
    }
    DWORD count = WINDOW_SIZE - s->length;
    if (!read_next(s, s->window + s->length, &count)) return -1;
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
    name_of(c->cab, name);
    char path[] = "";
    const BOOL copied = FDICopy(fdi, name, path, 0, fdi_notify, nullptr, c);
    FDIDestroy(fdi);
    out->size = c->found ? c->size : -1;
    out->delivered = c->file.delivered;
    out->stopped = c->file.stopped;
    if (out->stopped) return;
    if (!copied) {
        out->why = c->cab->error != 0 ? fault::unread : fault::broken;
        out->error = c->cab->error;
        out->fdi_error = erf.erfOper;
    } else if (!c->found) {
        out->why = fault::not_held;
    }
}

// The file of out->key through FDI from the cabinet s, opened.
void copy_from(stream* s, const sink& to, reading* out) {
    copy c{};
    c.cab = s;
    c.file.to = &to;
    WideCharToMultiByte(CP_UTF8, 0, out->key, -1, c.key, sizeof c.key, nullptr, nullptr);
    copy_out(&c, out);
}

}  // namespace

void read_from_stream(MSIHANDLE database, const wchar_t* name, const sink& to, reading* out) {
    stream s{};
    if (open_stream(database, name, &s, out)) copy_from(&s, to, out);
    close_stream(&s);
}

void read_from_file(const sink& to, reading* out) {
    stream s{};
    // FDI seeks from the cabinet's end.
    if (!open_on_media(out, &s.file, &s.size)) return;
    copy_from(&s, to, out);
    vcheck::close_file(s.file);
}

}  // namespace cabinet
