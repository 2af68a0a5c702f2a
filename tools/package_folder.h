// Reading a folder of package files against the package table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Reads the package files of kPayloadFiles from `folder` and appends them, concatenated in table
// order, to *contents. Returns true when the folder holds exactly the table's files, each a
// regular file of its table size that could be read whole. Otherwise returns false and sets
// *error to one line naming the first offending file with the expected and the actual value:
// a missing file, a file of the wrong size, an unreadable file, or (checked last) an extra entry
// in the folder.
bool ReadPackageFolder(const std::string& folder, std::vector<uint8_t>* contents,
                       std::string* error);

// Reads the whole file at `path` into *bytes. Returns false and sets *error (naming the file and
// the reason) when it cannot be opened or read, or is not a regular file.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Joins a folder and a file name with one slash.
std::string JoinPath(const std::string& folder, const std::string& name);
