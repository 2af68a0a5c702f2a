// The package table a program image carries: read back from the image's own table section, by
// that section's name, never by searching the image's bytes; and the choice of the table a
// package image is read by.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "package/package_table.h"
#include "package/program_image.h"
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

// Where FindRecordSlot found the slot of the program image record.
enum class RecordSlot {
    kFound,
    kNoRoom,   // the table section's data ends with the rows (a launcher built without a slot)
    kNoTable,  // no table section, or one whose header is not sound
};

// Finds the slot of the program image record in `program` (named `path` in messages): the
// kRecordBytes after the rows of its table section, which the section's data must hold. Reads
// only the table's header, so that the record is found before the rows are trusted. Sets *slot
// to the slot's file offset for kFound; otherwise sets *error to one line.
RecordSlot FindRecordSlot(const std::string& path, const ProgramPart& program, uint64_t* slot,
                          std::string* error);

// "the program image carries another package table: row 2 is data1.cab of 547865 bytes, the
// folder's table has data1.cab of 601234 bytes" for the first row where `carried` and `wanted`
// differ; `wantedName` says whose table `wanted` is ("the folder's table", "t.txt"). Returns ""
// when they are the same table.
std::string CarriedTableDifference(const PackageTable& carried, const PackageTable& wanted,
                                   const std::string& wantedName);

// The table a package image is to be read by, as ChooseTable found it.
enum class TableChoice {
    kCarried,    // the table the program part carries: the expected one, when one is expected
    kNoSection,  // a program part without a table section
    kUnsound,    // a table section that holds no sound table
    kAnother,    // a sound table other than the expected one
};

// Chooses the table that a package image of the program part `program` (named `path` in
// messages) is read by: the table the program part carries, which must be `expected` (named
// `expectedName`) when that is not null. Sets *table for kCarried; otherwise sets *error to one
// line: the refusal of ReadCarriedTable, or for kAnother the CarriedTableDifference.
TableChoice ChooseTable(const ProgramPart& program, const std::string& path,
                        const PackageTable* expected, const std::string& expectedName,
                        OwnedTable* table, std::string* error);
