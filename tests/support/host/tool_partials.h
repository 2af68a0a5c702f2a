// The partial names of the packing tool's runs, as pack_image gives them to its outputs
// ("NAME.pack_image-partial-PID-XXXXXX"), for the tests that write outputs through the tool's
// libraries and look for what a run leaves.
#pragma once

#include "io/pending_file.h"

inline PartialNames ToolPartials() {
    return PartialNames("pack_image");
}
