// The PE reader's second part: the import table and the resource tree, which the packing tool
// reads to refuse malformed tables (and the image checks and the fuzzing read in full).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pe/pe_image.h"

// Reads the import table and the resource tree of an image whose headers *image holds, from
// data[0, size). Returns false with *error set when either lies outside the buffer or is
// malformed.
bool ReadPeTables(const uint8_t* data, size_t size, PeImage* image, std::string* error);
