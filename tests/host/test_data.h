// Deterministic test data for the payload tests.
#pragma once

#include <stdint.h>
#include <zlib.h>

#include <string>

// `size` bytes that compress about threefold: runs of text broken up by pseudo-random bytes from
// a fixed linear congruential generator, so the same seed always gives the same bytes.
inline std::string PatternBytes(size_t size, uint32_t seed) {
    static const char kText[] = "package payload stretch ";
    std::string bytes;
    bytes.reserve(size);
    uint32_t state = seed;
    while (bytes.size() < size) {  // ends once `size` bytes are made
        state = state * 1664525u + 1013904223u;
        if ((state >> 28) < 10) {
            bytes.push_back(kText[(state >> 8) % (sizeof kText - 1)]);
        } else {
            bytes.push_back(static_cast<char>(state >> 16));
        }
    }
    return bytes;
}

// A zlib stream of `data` at `level`, with the standard header and Adler-32 trailer.
inline std::string ZlibStream(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string stream(length, '\0');
    compress2(reinterpret_cast<Bytef*>(&stream[0]), &length,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), level);
    stream.resize(length);
    return stream;
}
