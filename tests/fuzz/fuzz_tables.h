// What the fuzz checks share: the small package table most inputs run against
// (support/package_data.h), and the choice of the inputs that also run against the built-in table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "payload/payload_table.h"
#include "support/package/package_data.h"

// When a check also runs an input against the built-in table, whose 1,222,194 bytes make it
// slow: for every input that inflates past the small table, or for one in 32 of those.
enum class FullTable {
    kAlways,
    kOneInThirtyTwo,
};

// Whether `data` takes its turn with the built-in table: chosen by the input's own check value,
// so that a run repeats exactly.
bool FullTableTurn(FullTable fullTable, const uint8_t* data, size_t size);
