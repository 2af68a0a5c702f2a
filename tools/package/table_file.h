// Table files: package tables written as text, read and checked against the table rules, and
// written for a table.
//
// A table file has one row per line: the size in bytes (decimal), one space, and the file name
// to the end of the line, in payload order. Blank lines and lines starting with '#' are ignored.
#pragma once

#include <stdint.h>

#include <string>

#include "package/package_table.h"

// A table file larger than this is refused before it is read; a table that fits the program
// image takes a small part of it.
const uint64_t kTableFileSizeLimit = 1 << 20;

// A table file with more rows than this is refused at the first row too many, so that its rows
// cost at most about a MiB. No program image of at most kPayloadOffset bytes has room for
// a tenth of them (each row takes kTableRowBytes of it), so every table a launcher could carry
// still reaches the check of the launcher's budget, which says how many would fit.
const int kTableRowLimit = 4096;

// Parses the text of a table file named `path` in messages, and checks its rules. Returns true
// and sets *table, or false with *error set to one line ("PATH:LINE: ..." for a faulty row).
bool ParseTableFile(const std::string& text, const std::string& path, OwnedTable* table,
                    std::string* error);

// Reads and parses the table file at `path` (a regular file of at most kTableFileSizeLimit
// bytes), its links followed as a package's are (only those of the running user or root, and
// under the rules of shared folders). Returns false with *error set when it cannot be read, a
// link is refused, or it is not a sound table file.
bool ReadTableFile(const std::string& path, OwnedTable* table, std::string* error);

// The text of a table file for `table`, with a comment line on top.
std::string FormatTableFile(const PackageTable& table);
