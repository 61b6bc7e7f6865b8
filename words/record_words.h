// How the check read a file's head, in words: the program's account of a
// record, and its hint when a file holds none the check sees. UTF-8 text.
#ifndef VCHECK_WORDS_RECORD_WORDS_H
#define VCHECK_WORDS_RECORD_WORDS_H

#include <stddef.h>
#include <stdint.h>

#include "check/check.h"

namespace words {

// Room for any of the sentences below.
constexpr size_t RECORD_WORDS_CAPACITY = 512;

// A seen record: "version 4.2.7, marker at byte 356", then for each field a
// version file left unset "; minor: no \"::\", read as 0".
void seen_record(const vcheck::version_triple& v, const vcheck::record_reading& r, char* out,
                 size_t size);

// Why no record is seen: where the marker is, or "no marker in the first
// 2048 bytes" and, when later_marker is not -1, where one is further on;
// then the UTF-16 hint when the head opens with that mark.
void unseen_record(const vcheck::record_reading& r, int64_t later_marker, char* out, size_t size);

// What the check's reason gains for a file whose head it read without seeing
// a record: "; " and where the marker is, or the UTF-16 hint; else "".
void unseen_hint(const vcheck::record_reading& r, char* out, size_t size);

}  // namespace words

#endif
