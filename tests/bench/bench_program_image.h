// Size of the launcher's program image, for the line that sets it beside its budget.
#pragma once

#include <stdint.h>

#include <string>

struct ProgramImageSize {
    bool present;          // the file could be read
    uint64_t fileSize;     // bytes of the file
    uint64_t sectionsEnd;  // end of the last section's raw data, 0 when the headers are not PE
};

// Reads the sizes of the program image at `path`.
ProgramImageSize ReadProgramImageSize(const std::string& path);
