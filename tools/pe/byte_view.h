// Bounds-checked little-endian reads for the PE reader's two parts (headers, tables): every read
// says whether the bytes lay inside the buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// The bytes the reader may read: the first `size` bytes of a file of `fileSize` bytes.
struct PeBuffer {
    const uint8_t* data;
    size_t size;
    uint64_t fileSize;
};

// Returns true when [offset, offset + length) lies inside the buffer.
inline bool Holds(const PeBuffer& buffer, uint64_t offset, uint64_t length) {
    return offset <= buffer.size && length <= buffer.size - offset;
}

// Reads a little-endian 16-bit value; returns false when it is not inside the buffer.
inline bool Read16(const PeBuffer& buffer, uint64_t offset, uint16_t* value) {
    if (!Holds(buffer, offset, 2)) return false;
    const uint8_t* p = buffer.data + offset;
    *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

// Reads a little-endian 32-bit value; returns false when it is not inside the buffer.
inline bool Read32(const PeBuffer& buffer, uint64_t offset, uint32_t* value) {
    if (!Holds(buffer, offset, 4)) return false;
    const uint8_t* p = buffer.data + offset;
    *value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

// Sets *error and returns false, so that a failed check reads as one statement.
inline bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}
