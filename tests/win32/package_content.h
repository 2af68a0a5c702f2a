// The deterministic contents of the package files that the Wine tests and the demo pack: the
// package-folder writer on the host and the test installer under Wine compute the same bytes, so
// the installer can tell a complete, correct file from a short or stale one.
#pragma once

#include <stdint.h>

// Returns byte `offset` of the package file in table row `row`. Rows other than 0 (SETUP.EXE,
// which is the test installer itself) are filled with this sequence; it looks random enough that
// deflate cannot shrink it, like the cabinet files of a real package.
inline unsigned char PackageFileByte(uint32_t row, uint32_t offset) {
    uint32_t x = offset * 2654435761u + (row + 1) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<unsigned char>(x >> 24);
}
