// The bounds-checked byte view that every reader of a binary layout decodes through: the PE
// headers and tables, the package table a program image carries, a certificate table's header
// and a zlib stream's check value. Every read says whether its bytes lay inside the view, and
// each reader names the offsets of its layout.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

// `size` bytes at `data`.
struct ByteView {
    const uint8_t* data;
    size_t size;
};

// Returns true when [offset, offset + length) lies inside the view.
inline bool Holds(const ByteView& view, uint64_t offset, uint64_t length) {
    return offset <= view.size && length <= view.size - offset;
}

// Reads a little-endian 16-bit value; returns false when it is not inside the view.
inline bool Read16(const ByteView& view, uint64_t offset, uint16_t* value) {
    if (!Holds(view, offset, 2)) return false;
    const uint8_t* p = view.data + offset;
    *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

// Reads a little-endian 32-bit value; returns false when it is not inside the view.
inline bool Read32(const ByteView& view, uint64_t offset, uint32_t* value) {
    if (!Holds(view, offset, 4)) return false;
    const uint8_t* p = view.data + offset;
    *value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

// Reads a big-endian 32-bit value (most significant byte first, as zlib stores its check
// value); returns false when it is not inside the view.
inline bool Read32BigEndian(const ByteView& view, uint64_t offset, uint32_t* value) {
    if (!Holds(view, offset, 4)) return false;
    const uint8_t* p = view.data + offset;
    *value = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
             (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    return true;
}

// Whether every byte of the view is zero: the first is, and each equals the next (one library
// call, however long the view).
inline bool AllZero(const ByteView& view) {
    return view.size == 0 ||
           (view.data[0] == 0 && memcmp(view.data, view.data + 1, view.size - 1) == 0);
}

// Sets *error to `message` and returns false: a reader's finding that its bytes are malformed,
// written as one statement.
inline bool Malformed(std::string* error, const std::string& message) {
    *error = message;
    return false;
}
