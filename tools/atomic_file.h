// Writing an output file so that it is either complete or absent.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Writes the pieces, one after the other, to a temporary file beside `path` and renames it to
// `path` once everything is written and flushed. Returns true on success. On any failure it
// removes the temporary file, leaves whatever stood at `path` untouched, sets *error to one line
// naming the file and the reason, and returns false.
bool WriteFileAtomically(const std::string& path, const std::vector<std::vector<uint8_t>>& pieces,
                         std::string* error);
