// A minimal program image built byte by byte, for the tests of the PE reader, the packing tool
// and the fuzzing: its headers, imports and resources, the package table a launcher carries,
// and the certificate table a signing tool appends.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "payload/payload_table.h"

// One resource of a fixture image, given by numbers.
struct FixtureResource {
    uint32_t type;
    uint32_t id;
    uint32_t language;
    std::vector<uint8_t> data;
};

// What the minimal program image holds. The defaults make a PE32 i386 GUI image of 1024 bytes.
struct FixtureImageOptions {
    uint16_t machine = 0x14c;
    uint16_t magic = 0x10b;
    uint16_t subsystem = 2;
    uint32_t timeDateStamp = 0;
    uint32_t sectionRawSize = 0x200;  // grows to hold the imports and resources
    std::vector<std::string> importDlls = {"KERNEL32.dll"};
    std::vector<FixtureResource> resources;
    // Rows of a package table to carry in a second section, ".pkgtab", as a launcher does (see
    // CarryingBuiltInTable); none when empty.
    std::vector<PayloadEntry> carriedTable;
    // Whether the table is followed by the zero slot of the program image record, as in every
    // launcher the build makes.
    bool recordSlot = true;
};

// The options of a fixture that carries the built-in package table, as the launcher does.
FixtureImageOptions CarryingBuiltInTable();

// Builds a minimal program image: DOS header, PE headers, one section ".rdata" at file offset
// 0x200 (RVA 0x1000) that holds the import descriptors with their DLL names and, at section
// offset 0x400 when there are resources, the resource tree; then, when it carries a table, the
// section ".pkgtab" with the table's header and rows. Only the headers and the tables are
// real; there is no code, so the image is for reading, not for running.
std::vector<uint8_t> BuildFixtureImage(const FixtureImageOptions& options = FixtureImageOptions());

// The options of a fixture image with three imported DLLs, a time stamp and five resources: two
// icons, an icon group and a dialog in two languages.
FixtureImageOptions FixtureImageWithResources();

// A fixture image that carries the built-in table and whose resource tree is wide but small:
// `ids` identifiers of one type, all pointing at one directory of `languages` languages, all
// pointing at one resource of `dataSize` bytes; with `nameUnits` > 0 the identifiers are named,
// all by one name of that many UTF-16 units. A reader that copies each resource's bytes and
// names costs ids * languages times their size.
std::vector<uint8_t> BuildWideResourceTree(uint16_t ids, uint16_t languages, uint32_t dataSize,
                                           uint16_t nameUnits);

// File offset of a fixture image's data directory `index` (address, then size).
uint32_t FixtureDirectoryOffset(int index);

// File offset of a fixture image's PE checksum field.
uint32_t FixtureChecksumOffset();

// File offset of the slot of the program image record in a fixture image built with `options`,
// which carries a table and has the slot.
uint32_t FixtureRecordOffset(const FixtureImageOptions& options);

// The package image `image` (a fixture image with its payload) with a certificate table of
// `tableSize` bytes after the stream, as a signing tool leaves it: aligned to 8 bytes with zeros,
// a WIN_CERTIFICATE header (revision 2.0, PKCS#7 signed data), its place in the image's security
// directory, and a PE checksum field that differs from the unsigned image's.
std::vector<uint8_t> WithCertificateTable(std::vector<uint8_t> image, uint32_t tableSize);

// Writes a little-endian 16- or 32-bit value into bytes at offset.
void Put16(std::vector<uint8_t>* bytes, size_t offset, uint16_t value);
void Put32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value);
