// The program image record for package images that tests and fuzz checks put together without
// pack: written into the program part as pack writes it.
#pragma once

#include <stdint.h>

#include <vector>

// Returns the package image `image` with the record of its program part (its first 81920 bytes)
// written as pack writes it. An image whose program part is no sound program image, or has no
// slot for a record, is returned as it is.
std::vector<uint8_t> WithProgramRecord(std::vector<uint8_t> image);
