// Test data for the packing tool and the PE reader: a minimal program image built byte by byte,
// file helpers, and the temporary folder with a joining `/`. Package contents come from
// the test support's package_data.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "payload/payload_table.h"
#include "support/host_files.h"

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

// File offset of a fixture image's data directory `index` (address, then size).
uint32_t FixtureDirectoryOffset(int index);

// The package image `image` (a fixture image with its payload) with a certificate table of
// `tableSize` bytes after the stream, as a signing tool leaves it: aligned to 8 bytes with zeros,
// a WIN_CERTIFICATE header (revision 2.0, PKCS#7 signed data), its place in the image's security
// directory.
std::vector<uint8_t> WithCertificateTable(std::vector<uint8_t> image, uint32_t tableSize);

// Writes a little-endian 16- or 32-bit value into bytes at offset.
void Put16(std::vector<uint8_t>* bytes, size_t offset, uint16_t value);
void Put32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value);

// The bytes of a string, for comparing with files read as bytes.
std::vector<uint8_t> Bytes(const std::string& text);

// The text with every run of spaces made one space, so that a table row of a report reads the
// same whatever the column widths.
std::string Squeeze(const std::string& text);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> ListNames(const std::string& folder);

// Everything below `folder`: each path relative to it, with a file's size and Adler-32, "->
// target" for a symbolic link, "/" for a folder, a note for anything else. Two snapshots are equal
// when nothing below was touched.
std::map<std::string, std::string> SnapshotTree(const std::string& folder);

// The id of a process that has ended, for partial files of a run that is no longer alive.
pid_t EndedProcess();

// The tools' temporary folder (support/host_files.h), named pack-XXXXXX, with `/` giving the
// path of a name inside it.
class TempFolder : public TemporaryFolder {
  public:
    TempFolder() : TemporaryFolder("pack") {}
    std::string operator/(const std::string& name) const {
        return path() + "/" + name;
    }
};
