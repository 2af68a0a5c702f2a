// Checking a package image against the layout and the package table.
#pragma once

#include <stdint.h>

#include <string>

struct VerifyReport {
    bool ok;              // the image is sound (and matches the folder, when one was given)
    std::string text;     // the whole report, ready to print: layout, table of files, verdict
    std::string failure;  // the first fault found, one line; empty when ok
    bool signed_;         // a certificate table follows the stream
    uint32_t certificateOffset;
    uint32_t certificateSize;
};

// Checks the package image at `imagePath`: a PE32 i386 program image ending at or before
// kPayloadOffset, a zlib stream starting there with a valid header and ending exactly at the end
// of the file (or where the image's own certificate table begins, for a signed image), its
// inflated bytes as long as the table says, its Adler-32 check value. When `packageFolder` is not
// empty, every inflated stretch is compared with the file of that name in the folder. Returns the
// report; a fault inside the inflated bytes is named by its package file and its byte within it.
VerifyReport VerifyPackage(const std::string& imagePath, const std::string& packageFolder);
