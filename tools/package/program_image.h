// The program image that stands in front of a payload: the checks it must pass, and its part of
// a file read once for whatever follows (its table, the padding).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "io/file_source.h"
#include "pe/pe_image.h"

// Checks that data[0, size), the first bytes of the file `path` of `fileSize` bytes, hold a
// PE32 image for i386 that ends on disk at or before kPayloadOffset, with well-formed import
// and resource tables. Reading the first min(fileSize, kPayloadOffset) bytes is enough: an image
// that needs more fails. Returns true and fills *image when it is; otherwise sets *error to one
// line naming `path` with the expected and the actual value, and returns false.
bool CheckProgramImage(const std::string& path, const uint8_t* data, size_t size, uint64_t fileSize,
                       PeImage* image, std::string* error);

// The program part of a file: its first bytes, up to kPayloadOffset or the file's end, and the
// headers of the program image they hold.
struct ProgramPart {
    std::vector<uint8_t> bytes;
    PeImage pe;
};

// Reads the program part of `file` (named `path` in messages) and checks it as
// CheckProgramImage does. Returns false with *error set when it cannot be read or is no sound
// program image.
bool ReadProgramPart(ByteSource* file, const std::string& path, ProgramPart* program,
                     std::string* error);
