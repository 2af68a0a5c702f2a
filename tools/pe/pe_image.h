// A small reader of Windows program images (the PE format) over a byte buffer.
//
// It reads only what the packing tool and the image checks need: here the file and optional
// header fields that say what kind of program it is, the section table, where the image ends on
// disk and the certificate table; in pe_tables.h the names of the imported DLLs and the resource
// tree. Every offset read from the file is checked against the buffer before use, so a malformed
// or truncated file gives an error message and never a read outside the buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

const uint16_t kPeMachineI386 = 0x14c;
const uint16_t kPeMachineX64 = 0x8664;
const uint16_t kPeMachineArm64 = 0xaa64;
const uint16_t kPeMagicPe32 = 0x10b;
const uint16_t kPeMagicPe32Plus = 0x20b;
const uint16_t kPeSubsystemGui = 2;
const uint16_t kPeSubsystemConsole = 3;

// Resource types by number, as the platform defines them.
const uint32_t kPeResourceIcon = 3;
const uint32_t kPeResourceDialog = 5;
const uint32_t kPeResourceGroupIcon = 14;

struct PeSection {
    std::string name;  // up to 8 characters, trailing zeros dropped
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawOffset;  // file offset of the section's data
    uint32_t rawSize;    // bytes of the section's data in the file
};

// A resource's type or identifier: a number, or a name. A name stays where the file holds it
// (nameOffset, nameUnits), so that a tree whose many entries share one long name costs no more
// than the tree.
struct PeResourceId {
    uint32_t number;
    bool named;
    uint32_t nameOffset;  // file offset of the name's UTF-16 units
    uint16_t nameUnits;
};

// A resource of the tree: its type, identifier and language, and where its bytes lie in the file
// (dataOffset, dataSize), so that many entries pointing at one large resource cost no more than
// the entries.
struct PeResource {
    PeResourceId type;
    PeResourceId id;
    uint32_t language;
    uint32_t dataOffset;  // file offset of its bytes
    uint32_t dataSize;
};

struct PeImage {
    uint16_t machine;
    uint16_t optionalMagic;
    uint16_t subsystem;
    uint32_t timeDateStamp;
    uint32_t headersSize;  // SizeOfHeaders
    std::vector<PeSection> sections;
    // Bytes of the file that belong to the image: the headers and every section's raw data.
    // Anything after this offset (a payload, a certificate table) is outside the image.
    uint32_t imageEnd;
    // The certificate table (data directory 4; its address is a file offset). Both 0 if none.
    uint32_t securityOffset;
    uint32_t securitySize;
    // File offsets of the two fields an Authenticode signature rewrites: the checksum of the
    // optional header, and the certificate table's entry of the data directories (0 when the
    // header declares no such entry).
    uint32_t checksumField;
    uint32_t securityEntry;
    static const uint32_t kChecksumFieldSize = 4;  // bytes at checksumField
    static const uint32_t kSecurityEntrySize = 8;  // at securityEntry: address and size
    uint32_t importTable;    // RVA of the import descriptors (data directory 1), or 0
    uint32_t resourceTable;  // RVA of the resource tree's root (data directory 2), or 0
    std::vector<std::string> importDlls;  // in import-table order, as spelled in the file
    std::vector<PeResource> resources;    // in tree order: by type, then id, then language
};

// Reads the headers of a file of which only data[0, size) has been read: the file and optional
// headers, the section table, where the image ends and the certificate table. Section data and
// the certificate table may lie anywhere in the file's `fileSize` bytes; the headers must lie in
// the bytes read. Returns true and fills every field but the DLL names and the resources (which
// pe_tables.h reads), or returns false with *error set to one line saying what is wrong and
// where.
bool ReadPeHeaders(const uint8_t* data, size_t size, uint64_t fileSize, PeImage* image,
                   std::string* error);

// Returns `value` in hexadecimal with a 0x prefix and no leading zeros ("0x14c"), as messages
// write fields and addresses of an image.
std::string HexText(uint32_t value);

// Returns "i386" / "x64" / "arm64" / "0x..." for a machine field, for messages.
std::string PeMachineName(uint16_t machine);

// Returns "GUI", "console" or "subsystem N" for a subsystem field, for reports.
std::string SubsystemName(uint16_t subsystem);
