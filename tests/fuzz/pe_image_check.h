// One arbitrary file run through the PE reader and the program image check, which must agree
// with each other and read only what they hold. Shared by the fuzz target and the regression
// test.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Reads `data` as a whole file with ReadPeImage, its headers from prefixes with ReadPeHeaders,
// and checks it with CheckProgramImage (the sanitizers watch every read):
// - a failure always has a message; what a success reports lies inside the file;
// - headers read from a prefix of the file are the headers read from the whole file;
// - the program image check passes exactly the i386 PE32 images that the reader reads and that
//   end by kExpectedPayloadOffset.
// Returns one line per broken expectation; empty when all held.
std::string CheckPeImageInput(const uint8_t* data, size_t size);
