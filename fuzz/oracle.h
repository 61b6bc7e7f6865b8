// Deliberately plain readings of the record rules, to check the real code.
#ifndef VCHECK_FUZZ_ORACLE_H
#define VCHECK_FUZZ_ORACLE_H

#include <stdint.h>

#include <string>

namespace oracle {

// Fields hold signed 32-bit values in 64 bits, leaving room for the arithmetic in as_int32.
struct triple {
    int64_t major, minor, revision;
};

// First i with marker at i and at least one byte after it, or -1.
inline long find(const std::string& block, const std::string& marker) {
    // Adding on the left avoids the unsigned wrap of a subtraction when the block is shorter than
    // the marker. A block of just the 8 marker bytes gives 0 + 8 < 8, so -1.
    for (size_t i = 0; i + marker.size() < block.size(); ++i) {
        if (block.compare(i, marker.size(), marker) == 0) return static_cast<long>(i);
    }
    return -1;
}

// A 32-bit pattern as the signed number it stands for.
inline int64_t as_int32(uint64_t bits) {
    // For example, 4294967295 becomes -1 and 2147483648 becomes -2147483648.
    bits %= 4294967296u;
    return bits >= 2147483648u ? static_cast<int64_t>(bits) - 4294967296
                               : static_cast<int64_t>(bits);
}

inline bool module(const std::string& head, triple* out) {
    const long at = find(head, "VeRsIoN#");
    // A whole record is 20 bytes: 8 of marker and three fields of 4.
    if (at < 0 || head.size() - static_cast<size_t>(at) < 20) return false;
    int64_t fields[3];
    for (int f = 0; f < 3; ++f) {
        uint64_t bits = 0;
        // Fields are little-endian, so the highest byte goes in first: 04 00 00 00 reads as 4.
        for (int b = 3; b >= 0; --b)
            bits = bits * 256 +
                   static_cast<unsigned char>(head[static_cast<size_t>(at) + 8 + 4 * f + b]);
        fields[f] = as_int32(bits);
    }
    *out = {fields[0], fields[1], fields[2]};
    return true;
}

// Skips blanks, takes one sign at most, then digits up to the first other character; no digits
// give 0.
inline int64_t number(const std::string& text, size_t i) {
    while (i < text.size() && std::string(" \t\n\v\f\r").find(text[i]) != std::string::npos) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    for (; i < text.size() && std::string("0123456789").find(text[i]) != std::string::npos; ++i)
        value = (value * 10 + static_cast<uint64_t>(text[i] - '0')) % 4294967296u;
    // Values wrap at 32 bits: "4294967297" reads as 1, and "-5" becomes 4294967291, then -5.
    return as_int32(negative ? 4294967296u - value : value);
}

inline bool version_file(const std::string& head, triple* out) {
    const long at = find(head, "VeRsIoN#");
    if (at < 0) return false;
    std::string text = head.substr(static_cast<size_t>(at) + 8);
    text = text.substr(0, text.find('\0'));
    int64_t fields[3] = {0, 0, 0};
    size_t from = 0;
    for (int64_t& field : fields) {
        // Text before the first "::" is ignored and missing fields stay 0: "::4::2" gives 4, 2, 0.
        const size_t separator = text.find("::", from);
        if (separator == std::string::npos) break;
        from = separator + 2;
        field = number(text, from);
    }
    *out = {fields[0], fields[1], fields[2]};
    return true;
}

// 1, 0 or -1 from what the two heads hold.
inline int answer(const std::string* module_head, const std::string* version_head) {
    triple installed, wanted;
    // The order matters: with both files missing, the module decides and the answer is 1.
    if (!module_head) return 1;
    if (!version_head) return -1;
    if (!module(*module_head, &installed)) return 1;
    if (!version_file(*version_head, &wanted)) return -1;
    const int64_t a[] = {installed.major, installed.minor, installed.revision};
    const int64_t b[] = {wanted.major, wanted.minor, wanted.revision};
    // The first differing field decides: 4.2.7 against 4.3.0 gives 1, whatever the revisions.
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? 1 : -1;
    return 0;
}

}  // namespace oracle

#endif
