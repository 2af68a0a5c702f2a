// Package tables the tool holds itself: read from a table file, made from a release folder, and
// checked against what the launcher can carry and the installer survives.
//
// A table file has one row per line: the size in bytes (decimal), one space, and the file name
// to the end of the line, in payload order. Blank lines and lines starting with '#' are ignored.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "io/file_source.h"
#include "package/package_folder.h"
#include "payload/payload_table.h"

// A package table with rows of its own.
struct OwnedTable {
    std::vector<PayloadEntry> rows;
    PackageTable View() const {
        return {rows.data(), static_cast<int>(rows.size())};
    }
};

// A package file must be smaller than 4 GiB: a row's size has 32 bits.
const uint64_t kPackageFileSizeLimit = uint64_t(1) << 32;
// The package image must be smaller than 2 GiB: the launcher's C runtime counts stream positions
// in signed 32 bits.
const uint64_t kPackageImageSizeLimit = uint64_t(1) << 31;
// A table file larger than this is refused before it is read; a table that fits the program
// image takes a small part of it.
const uint64_t kTableFileSizeLimit = 1 << 20;

// The largest total of package files whose package image stays under kPackageImageSizeLimit,
// whatever the files hold: the program image's room plus the largest zlib stream of that many
// bytes.
uint64_t PackageTotalLimit();

// Returns "" when `name` may be a package file's name; otherwise the rule it breaks, as a phrase
// ("the name holds ':', which no Windows file name may hold"). Names must be 1 to 255 bytes of
// printable ASCII without \ / : * ? " < > |, must not end in a dot or a space, and must not be
// a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an
// extension, in any letter case).
std::string NameRuleBroken(const std::string& name);

// Checks the rules of a whole table: every name (NameRuleBroken), no two names that differ only
// by letter case, a setup.exe and an _ISDEL.EXE in some letter case, the total under
// PackageTotalLimit(). `places[i]` says where row i comes from in messages ("T:12", "DIR/NAME")
// and `whole` where the table does. Returns false with *error set to one line naming the row (or
// the table) and the rule.
bool CheckTableRules(const std::vector<PayloadEntry>& rows, const std::vector<std::string>& places,
                     const std::string& whole, std::string* error);

// Parses the text of a table file named `path` in messages, and checks its rules. Returns true
// and sets *table, or false with *error set to one line ("PATH:LINE: ..." for a faulty row).
bool ParseTableFile(const std::string& text, const std::string& path, OwnedTable* table,
                    std::string* error);

// Reads and parses the table file at `path` (a regular file of at most kTableFileSizeLimit
// bytes). Returns false with *error set when it cannot be read or is not a sound table file.
bool ReadTableFile(const std::string& path, OwnedTable* table, std::string* error);

// The text of a table file for `table`, with a comment line on top.
std::string FormatTableFile(const PackageTable& table);

// Makes the table of the release folder `folder`: the rows of `order` whose names the folder
// holds (matched ignoring ASCII letter case, spelled as the folder spells them) in `order`'s
// order, then every other file in byte order of its name, each with its size. Refuses, with
// *error naming the file and the rule: a name NameRuleBroken refuses, an entry that is not a
// plain file (a folder, a link to a folder, a pipe or device, a dangling link; a link to a
// plain file is followed), a file of 4 GiB or more, two names that differ only by case, a
// folder without setup.exe or _ISDEL.EXE, a total over PackageTotalLimit(); and, when `output` is
// given, the file it names (where the table is being written, which would list itself).
bool MakeTableFromFolder(const std::string& folder, const PackageTable& order, OwnedTable* table,
                         std::string* error, const FileIdentity* output = nullptr);

// Returns the first row in which `a` and `b` differ (by name, exactly, or by size), counting a
// row that only one of them has; -1 when they are the same table.
int FirstDifferentRow(const PackageTable& a, const PackageTable& b);

// "data1.cab of 547865 bytes" for row `row` of `table`, or "no row N" past its end.
std::string DescribeRow(const PackageTable& table, int row);

// Whether `table` is the built-in table, row for row.
bool IsBuiltInTable(const PackageTable& table);
