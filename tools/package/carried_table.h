// The package table a program image carries: read back from the image's own table section, by
// that section's name, never by searching the image's bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "package/package_table.h"
#include "pe/pe_image.h"

// Reads the table that the program image carries in its PAYLOAD_TABLE_SECTION section. `data`
// holds the image's first `size` bytes, which cover every section's data (as CheckProgramImage
// ensures), and `image` its parsed headers; `path` names it in messages. Returns true and sets
// *table when there is exactly one such section and it holds a sound table: the tag, rows of
// 260 bytes, rowCount rows within the section's data, every name zero-terminated with zeros
// after it, and the rules of CheckTableRules (so that unpack never writes a name that leaves its
// folder). Otherwise returns false with *error set to one line.
bool ReadCarriedTable(const std::string& path, const uint8_t* data, size_t size,
                      const PeImage& image, OwnedTable* table, std::string* error);

// Whether the program image has a section named PAYLOAD_TABLE_SECTION: a launcher built before
// launchers carried their table has none.
bool HasTableSection(const PeImage& image);

// "the program image carries another package table: row 2 is data1.cab of 547865 bytes, the
// folder's table has data1.cab of 601234 bytes" for the first row where `carried` and `wanted`
// differ; `wantedName` says whose table `wanted` is ("the folder's table", "t.txt"). Returns ""
// when they are the same table.
std::string CarriedTableDifference(const PackageTable& carried, const PackageTable& wanted,
                                   const std::string& wantedName);
