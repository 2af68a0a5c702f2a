// The checks a program image must pass to stand in front of a payload.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pe/pe_image.h"

// Checks that data[0, size), the first bytes of the file `path` of `fileSize` bytes, hold a
// PE32 image for i386 that ends on disk at or before kPayloadOffset, with well-formed import
// and resource tables. Reading the first min(fileSize, kPayloadOffset) bytes is enough: an image
// that needs more fails. Returns true and fills *image when it is; otherwise sets *error to one
// line naming `path` with the expected and the actual value, and returns false.
bool CheckProgramImage(const std::string& path, const uint8_t* data, size_t size, uint64_t fileSize,
                       PeImage* image, std::string* error);
