// Version records: the marker search and the two record readers.
#ifndef VCHECK_VERSION_RECORD_H
#define VCHECK_VERSION_RECORD_H

#include <stdint.h>

namespace vcheck {

struct version_triple {
    int32_t major;
    int32_t minor;
    int32_t revision;
};

// Bytes read from the start of each file; records are looked for only there.
constexpr int32_t HEAD_SIZE = 2048;
constexpr char VERSION_MARKER[] = "VeRsIoN#";
constexpr int32_t MARKER_SIZE = sizeof VERSION_MARKER - 1;
// Bytes a match needs after it: a marker on the last bytes read is not seen.
constexpr int32_t MARKER_TRAILING_BYTES = 1;
constexpr char FIELD_SEPARATOR[] = "::";
constexpr int32_t FIELD_SEPARATOR_SIZE = sizeof FIELD_SEPARATOR - 1;
// Marker plus three little-endian 32-bit fields.
constexpr int32_t MODULE_RECORD_SIZE = MARKER_SIZE + 12;

// Two's complement reading of 32 bits, without signed overflow.
inline int32_t to_signed(uint32_t bits) {
    return bits <= 0x7fffffffu ? static_cast<int32_t>(bits) : -static_cast<int32_t>(~bits) - 1;
}

// Position of the first match of the non-empty, NUL-terminated marker in
// block[0, count) that has MARKER_TRAILING_BYTES after it, or -1.
int32_t find_marker(const unsigned char* block, int32_t count, const char* marker);

// Position of the first whole VERSION_MARKER in block[0, count), even on its
// last bytes, or -1: for telling why a record is not seen.
int32_t find_whole_marker(const unsigned char* block, int32_t count);

// Fields of a version file record that the text left unset, one bit each
// (1 major, 2 minor, 4 revision): no separator for it, or no digit after it.
struct field_gaps {
    unsigned no_separator;
    unsigned no_digits;
};

// What a reader's search of a head found: the record, or why not.
enum class record_search : uint8_t {
    not_read,       // the file was not read
    found,          // the record is read
    no_marker,      // no marker among the bytes read
    marker_at_end,  // a marker too near the end of the bytes read to be seen
    record_cut,     // a module record whose fields are not all among the bytes read
};

struct record_reading {
    record_search search;
    int32_t marker_at;  // the marker's offset in the head, or -1
    field_gaps gaps;    // version files: fields read as 0
    bool utf16_mark;    // the head opens with a UTF-16 byte-order mark
};

// The reading of a file that was not read.
constexpr record_reading NOT_READ{record_search::not_read, -1, field_gaps{0, 0}, false};

// The marker the check sees in head[0, count), or -1; reading, when given,
// is begun: where the marker is, or why none is seen, and the head's mark.
int32_t locate_marker(const unsigned char* head, int32_t count, record_reading* reading);

// Version from the binary record in a module head; false when there is none
// or when its fields are not wholly among the bytes read. reading, when
// given, tells which.
bool read_module_record(const unsigned char* head, int32_t count, version_triple* out,
                        record_reading* reading = nullptr);

// Version from the text record in a version file head; false when the head
// holds no marker. A field without a separator or a digit reads as 0, and is
// noted in the reading's gaps when it is given.
bool read_version_file_record(const unsigned char* head, int32_t count, version_triple* out,
                              record_reading* reading = nullptr);

}  // namespace vcheck

#endif
