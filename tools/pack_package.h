// The packing step: a program image and a folder of package files become one package image.
#pragma once

#include <string>

// Builds the package image at `outPath`: the program image at `programPath` padded with zero
// bytes to kPayloadOffset, followed by the package files of `packageFolder` concatenated in table
// order and deflated into one zlib stream at the default level (no preset dictionary). The same
// inputs always give the same bytes. Returns true when the image is written. Otherwise returns
// false with *error set to one line naming the offending file with the expected and the actual
// value, and leaves no output file behind.
bool PackPackage(const std::string& programPath, const std::string& packageFolder,
                 const std::string& outPath, std::string* error);
