// One arbitrary package image run through verify and unpack, which must agree with each other
// and with a plain inflate of its payload. Shared by the fuzz target and the regression test.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz_tables.h"

// An input of this target describes a package image without its 80 KiB of padding: three bytes
// (little-endian) give the program image's length, at most kExpectedPayloadOffset; their top bit
// says that the file ends with the program image (no padding, no payload), the next one that the
// program image record is written into the program part as pack writes it, so that a changed
// program part still reaches the checks behind the record. The program image's bytes follow,
// then the payload.
std::string PackageImageInput(const std::string& program, const std::string& payload,
                              bool endsWithProgram = false, bool withRecord = false);

// The package image an input describes: the program image, zeros to kExpectedPayloadOffset, the
// payload; with the record written when the input asks for it.
std::vector<uint8_t> PackageImageOf(const uint8_t* data, size_t size);

// Checks the package image `data` describes against the small table and (as `fullTable` says,
// when its payload inflates past the small table) the built-in one:
// - verify and unpack (into a scratch folder under $TMPDIR) reach the same stage and name the
//   same fault; unpack writes the whole folder, each file its stretch of the inflated bytes,
//   exactly when verify finds the image sound, and otherwise leaves nothing;
// - what verify says of the stream (bytes inflated, their Adler-32, each file's bytes, where the
//   stream ends, zlib's result) is what a plain inflate of the payload makes of it;
// - the report ends with the verdict.
// Returns one line per broken expectation; empty when all held.
std::string CheckPackageImageInput(const uint8_t* data, size_t size, FullTable fullTable);
