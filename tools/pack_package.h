// The packing step: a program image and a folder of package files become one package image.
#pragma once

#include <string>
// Builds the package image at `outPath`: the program image at `programPath` padded with zero
// bytes to kPayloadOffset, followed by the package files of `packageFolder` concatenated in table
// order and deflated into one zlib stream at the default level (no preset dictionary). The same
// inputs always give the same bytes. It reads and writes in pieces, so its memory does not grow
// with the files, and it refuses, before writing anything, an output that is one of its inputs
// (by the file itself, whatever the path says) or that lies in the package folder. Returns true
// when the image is in place. Otherwise returns false with *error set to one line naming the
// offending file with the expected and the actual value, or the output and the system's reason;
// an old file at `outPath` is then as it was, and no temporary file is left (what a kill may
// leave is AtomicFile's to say).
bool PackPackage(const std::string& programPath, const std::string& packageFolder,
                 const std::string& outPath, std::string* error);
