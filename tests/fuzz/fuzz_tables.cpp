/*
 * Picks inputs by the low five bits of their Adler-32.
 */
#include "fuzz_tables.h"

#include <zlib.h>

bool FullTableTurn(FullTable fullTable, const uint8_t* data, size_t size) {
    return fullTable == FullTable::kAlways || (adler32(1, data, static_cast<uInt>(size)) & 31) == 0;
}
