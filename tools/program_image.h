// The checks a program image must pass to stand in front of a payload.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pe_image.h"

// Parses `data` as a program image and checks that it is a PE32 image for i386 that ends on disk
// at or before kPayloadOffset. Returns true and fills *image when it is; otherwise sets *error to
// one line naming `path` with the expected and the actual value, and returns false.
bool CheckProgramImage(const std::string& path, const uint8_t* data, size_t size, PeImage* image,
                       std::string* error);

// "GUI", "console" or the number, for reports.
std::string SubsystemName(uint16_t subsystem);
