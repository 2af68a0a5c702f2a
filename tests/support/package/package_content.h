// The contents of test package files, as one pure function of row and offset: the host tests,
// the packing tool's tests, the benchmark and the fuzz seeds build their bytes from it, and the
// test installer under Wine checks every byte it finds against it, so it tells a complete,
// correct file from a short or stale one. Header-only and free of the C++ library, so that the
// Win32 test programs take it too.
#pragma once

#include <stdint.h>

// Returns byte `offset` of the test package file in table row `row`. About one 32-byte stretch
// in two is a run of one letter and the rest is hashed noise, so deflate shrinks the data to a
// little over half, as it does a real package of cabinets and text files.
inline unsigned char PackageFileByte(uint32_t row, uint32_t offset) {
    uint32_t stretch = (offset >> 5) * 2654435761u + row * 40503u;
    if ((stretch >> 31) != 0) return static_cast<unsigned char>('A' + row % 26);
    uint32_t x = offset * 2654435761u + (row + 1) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<unsigned char>(x >> 24);
}
