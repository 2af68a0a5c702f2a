// Table files: package tables written as text, read and checked against the table rules, and
// written for a table.
//
// A table file has one row per line: the size in bytes (decimal), one space, and the file name
// to the end of the line, in payload order. Blank lines and lines starting with '#' are ignored.
#pragma once

#include <stdint.h>

#include <string>

#include "package/package_table.h"
#include "payload/payload_table.h"

// A table file larger than this is refused before it is read; a table that fits the program
// image takes a small part of it.
const uint64_t kTableFileSizeLimit = 1 << 20;

// No program image of at most kPayloadOffset bytes has room for more rows than this (each takes
// kTableRowBytes of it): a table file with more is refused at the first row too many, so that its
// rows cost no more memory than an image's.
const int kTableRowLimit = static_cast<int>(kPayloadOffset / kTableRowBytes);

// Parses the text of a table file named `path` in messages, and checks its rules. Returns true
// and sets *table, or false with *error set to one line ("PATH:LINE: ..." for a faulty row).
bool ParseTableFile(const std::string& text, const std::string& path, OwnedTable* table,
                    std::string* error);

// Reads and parses the table file at `path` (a regular file of at most kTableFileSizeLimit
// bytes). Returns false with *error set when it cannot be read or is not a sound table file.
bool ReadTableFile(const std::string& path, OwnedTable* table, std::string* error);

// The text of a table file for `table`, with a comment line on top.
std::string FormatTableFile(const PackageTable& table);
