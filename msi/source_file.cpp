// Through the file layer, which opens for reading alone and shares the file
// with other readers and writers.
#include "source_file.h"

#include "file/file_read.h"

namespace source_file {

namespace {

// Bytes read at a time, as the cabinet's window.
constexpr int32_t BLOCK = 32768;

// Every byte to the sink, or until it stops or a read fails.
void hand_on(vcheck::file_handle file, const package::sink& to, package::reading* out) {
    unsigned char block[BLOCK];
    for (;;) {
        vcheck::system_error error = 0;
        const int32_t n = vcheck::read_some(file, block, BLOCK, &error);
        if (n < 0) {
            out->why = package::fault::unread;
            out->error = error;
            return;
        }
        if (n == 0) return;
        out->delivered += n;
        if (!to.take(to.context, block, static_cast<uint32_t>(n))) {
            out->stopped = true;
            return;
        }
    }
}

}  // namespace

void read(const package::sink& to, package::reading* out) {
    vcheck::file_handle file{};
    // The whole-read test needs the size.
    if (!package::open_on_media(out, &file, &out->size)) return;
    hand_on(file, to, out);
    vcheck::close_file(file);
}

}  // namespace source_file
