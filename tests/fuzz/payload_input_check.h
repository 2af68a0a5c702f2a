// One arbitrary payload, run through the stream inflater and the extraction, and checked
// against what zlib itself makes of the same bytes. Shared by the fuzz target and by the
// regression test over fixed inputs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_tables.h"

// Runs `size` bytes at `data`:
// - as the source of StreamInflater::Inflate, from the payload offset of a file (zeros before it),
//   into a scratch file: the bytes written and the result must be those of a plain inflate of
//   the whole input;
// - as the payload of a package image through the Win32 stand-in: ExtractPayloadFiles on the
//   small table, and ExtractPayload's package table (as `fullTable` says) when the payload
//   inflates to more than the small table holds; each must return, box, leave on disk and leave
//   open what the inflated length and the stream's end call for.
// Returns one line per broken expectation; empty when all held. Leaves no stream open and the
// fake's folder removed.
std::string CheckPayloadInput(const uint8_t* data, size_t size, FullTable fullTable);
