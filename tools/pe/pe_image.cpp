#include "pe/pe_image.h"

#include <stdio.h>

#include "pe/byte_view.h"

namespace {

// An upper bound that keeps a hostile file from making the reader walk for ever.
const uint32_t kMaxSections = 96;

// The DOS header: its signature, and the field that holds the file offset of the PE signature.
namespace dos_header {
const uint64_t kSignature = 0;
const uint64_t kPeOffset = 0x3c;
}  // namespace dos_header
const uint16_t kDosSignature = 0x5a4d;  // "MZ"
const uint32_t kPeSignature = 0x4550;   // "PE\0\0"
const uint64_t kPeSignatureSize = 4;

// The file header that follows the PE signature.
namespace file_header {
const uint64_t kMachine = 0;
const uint64_t kSectionCount = 2;
const uint64_t kTimeDateStamp = 4;
const uint64_t kOptionalHeaderSize = 16;
const uint64_t kSize = 20;
}  // namespace file_header

// The optional header that follows the file header. PE32 and PE32+ agree up to the subsystem and
// differ in where the count of data directories stands; the directories follow the count.
namespace optional_header {
const uint64_t kMagic = 0;
const uint64_t kHeadersSize = 60;  // SizeOfHeaders
const uint64_t kChecksum = 64;
const uint32_t kChecksumSize = 4;
const uint64_t kSubsystem = 68;
const uint32_t kPe32DirectoryCount = 92;
const uint32_t kPe32PlusDirectoryCount = 108;
const uint32_t kDirectoryCountSize = 4;
}  // namespace optional_header

// One data directory: an address (an RVA, or a file offset for the certificate table) and a size.
namespace data_directory {
const uint64_t kAddress = 0;
const uint64_t kSize = 4;
const uint64_t kEntrySize = 8;
const uint32_t kCount = 16;  // the directories the format defines; more are ignored
const uint32_t kImport = 1;
const uint32_t kResource = 2;
const uint32_t kSecurity = 4;
}  // namespace data_directory

// One row of the section table, which follows the optional header.
namespace section_header {
const uint64_t kName = 0;
const size_t kNameSize = 8;
const uint64_t kVirtualSize = 8;
const uint64_t kVirtualAddress = 12;
const uint64_t kRawSize = 16;
const uint64_t kRawOffset = 20;
const uint64_t kSize = 40;
}  // namespace section_header

struct Directory {
    uint32_t address;
    uint32_t size;
};

// The bytes the reader may read: the first bytes of a file of `fileSize` bytes.
struct PeBuffer : ByteView {
    uint64_t fileSize;
};

// Returns true when [offset, offset + length) lies inside the file, read or not.
bool InFile(const PeBuffer& buffer, uint64_t offset, uint64_t length) {
    return offset <= buffer.fileSize && length <= buffer.fileSize - offset;
}

// Says where a read that starts or ends at `offset` ran out: at the end of the file, or at the
// end of the bytes read from a longer file, where a program image's headers must have ended.
std::string PastTheEnd(const PeBuffer& buffer, uint64_t offset) {
    if (buffer.size == buffer.fileSize || offset >= buffer.fileSize) {
        return "past the end of the file (" + std::to_string(buffer.fileSize) + " bytes)";
    }
    return "past byte " + std::to_string(buffer.size) + ", where the program image must end";
}

// Reads the DOS header and the PE signature it points at. Returns false with *error set, or
// sets *fileHeader to the offset of the file header that follows the signature.
bool ReadSignatures(const PeBuffer& buffer, uint64_t* fileHeader, std::string* error) {
    uint16_t dosSignature;
    if (!Read16(buffer, dos_header::kSignature, &dosSignature) || dosSignature != kDosSignature) {
        return Malformed(error, "no MZ signature at offset 0: not a Windows program image");
    }
    uint32_t peOffset, signature;
    if (!Read32(buffer, dos_header::kPeOffset, &peOffset)) {
        return Malformed(error, "PE header offset (at " + HexText(dos_header::kPeOffset) +
                                    ") points " + PastTheEnd(buffer, dos_header::kPeOffset));
    }
    if (!Read32(buffer, peOffset, &signature)) {
        return Malformed(error, "PE header offset (at " + HexText(dos_header::kPeOffset) +
                                    ") points " + PastTheEnd(buffer, uint64_t{peOffset}));
    }
    if (signature != kPeSignature) {
        char got[16];
        snprintf(got, sizeof got, "%02X %02X %02X %02X", signature & 0xff, (signature >> 8) & 0xff,
                 (signature >> 16) & 0xff, signature >> 24);
        return Malformed(error, "no PE signature at offset " + std::to_string(peOffset) +
                                    ": expected 50 45 00 00, got " + got);
    }
    *fileHeader = uint64_t{peOffset} + kPeSignatureSize;
    return true;
}

// Reads the file header at `at`: the machine, the time stamp, the number of sections and the
// size of the optional header. Returns false with *error set when it is cut short.
bool ReadFileHeader(const PeBuffer& buffer, uint64_t at, PeImage* image, uint16_t* sectionCount,
                    uint16_t* optionalSize, std::string* error) {
    if (!Holds(buffer, at, file_header::kSize)) return Malformed(error, "file header is cut short");
    Read16(buffer, at + file_header::kMachine, &image->machine);
    Read16(buffer, at + file_header::kSectionCount, sectionCount);
    Read32(buffer, at + file_header::kTimeDateStamp, &image->timeDateStamp);
    Read16(buffer, at + file_header::kOptionalHeaderSize, optionalSize);
    return true;
}

// Reads the optional header of `size` bytes at `at`: its magic, the subsystem, the size of the
// headers and the data directories it declares (those the format defines) into *directories.
// Returns false with *error set when the magic is neither PE32 nor PE32+ or the header is cut
// short.
bool ReadOptionalHeader(const PeBuffer& buffer, uint64_t at, uint16_t size, PeImage* image,
                        Directory* directories, std::string* error) {
    if (!Read16(buffer, at + optional_header::kMagic, &image->optionalMagic)) {
        return Malformed(error, "optional header is cut short");
    }
    uint32_t directoryCountAt;
    if (image->optionalMagic == kPeMagicPe32) {
        directoryCountAt = optional_header::kPe32DirectoryCount;
    } else if (image->optionalMagic == kPeMagicPe32Plus) {
        directoryCountAt = optional_header::kPe32PlusDirectoryCount;
    } else {
        return Malformed(error,
                         "optional header magic: expected 0x10b (PE32) or 0x20b (PE32+), got " +
                             HexText(image->optionalMagic));
    }
    uint32_t directoryCount;
    uint64_t directoriesAt = directoryCountAt + optional_header::kDirectoryCountSize;
    if (size < directoriesAt || !Holds(buffer, at, size) ||
        !Read32(buffer, at + directoryCountAt, &directoryCount)) {
        return Malformed(
            error, "optional header is cut short: " + std::to_string(size) + " bytes declared, " +
                       std::to_string(buffer.size > at ? buffer.size - at : 0) + " in the file");
    }
    Read16(buffer, at + optional_header::kSubsystem, &image->subsystem);
    Read32(buffer, at + optional_header::kHeadersSize, &image->headersSize);
    // The header holds at least its directory count, which lies past the checksum.
    static_assert(optional_header::kChecksum + optional_header::kChecksumSize <=
                      optional_header::kPe32DirectoryCount,
                  "the checksum lies before the directory count");
    image->checksumField = static_cast<uint32_t>(at + optional_header::kChecksum);
    for (uint32_t i = 0; i < directoryCount && i < data_directory::kCount; ++i) {
        uint64_t entry = at + directoriesAt + data_directory::kEntrySize * i;
        if (entry + data_directory::kEntrySize > at + size) break;
        Read32(buffer, entry + data_directory::kAddress, &directories[i].address);
        Read32(buffer, entry + data_directory::kSize, &directories[i].size);
        if (i == data_directory::kSecurity) image->securityEntry = static_cast<uint32_t>(entry);
    }
    return true;
}

// Reads the `count` rows of the section table at `tableOffset` into image->sections. Returns
// false with *error set when there are too many, a row lies outside the bytes read or a
// section's data lies outside the file.
bool ReadSections(const PeBuffer& buffer, uint64_t tableOffset, uint16_t count, PeImage* image,
                  std::string* error) {
    if (count > kMaxSections) {
        return Malformed(error, "section count: expected at most " + std::to_string(kMaxSections) +
                                    ", got " + std::to_string(count));
    }
    for (uint16_t i = 0; i < count; ++i) {
        uint64_t row = tableOffset + section_header::kSize * i;
        if (!Holds(buffer, row, section_header::kSize)) {
            return Malformed(error, "section table row " + std::to_string(i) + " at offset " +
                                        std::to_string(row) + " runs " +
                                        PastTheEnd(buffer, row + section_header::kSize));
        }
        PeSection section;
        const char* name = reinterpret_cast<const char*>(buffer.data + row + section_header::kName);
        size_t length = 0;
        // Ends at a zero or after the field's 8 bytes.
        while (length < section_header::kNameSize && name[length] != 0) ++length;
        section.name.assign(name, length);
        Read32(buffer, row + section_header::kVirtualSize, &section.virtualSize);
        Read32(buffer, row + section_header::kVirtualAddress, &section.virtualAddress);
        Read32(buffer, row + section_header::kRawSize, &section.rawSize);
        Read32(buffer, row + section_header::kRawOffset, &section.rawOffset);
        if (section.rawSize != 0 && !InFile(buffer, section.rawOffset, section.rawSize)) {
            return Malformed(error, "section " + section.name + ": raw data at offset " +
                                        std::to_string(section.rawOffset) + ", " +
                                        std::to_string(section.rawSize) +
                                        " bytes, runs past the end of the file (" +
                                        std::to_string(buffer.fileSize) + " bytes)");
        }
        if (section.rawSize == 0) section.rawOffset = 0;
        image->sections.push_back(section);
    }
    return true;
}

// Sets image->imageEnd to where the headers and the sections' data end in the file. Returns
// false with *error set when that is past the file's end.
bool FindImageEnd(const PeBuffer& buffer, PeImage* image, std::string* error) {
    uint64_t end = image->headersSize;
    for (const PeSection& section : image->sections) {
        if (section.rawSize != 0 && uint64_t{section.rawOffset} + section.rawSize > end) {
            end = uint64_t{section.rawOffset} + section.rawSize;
        }
    }
    if (end > buffer.fileSize || end > UINT32_MAX) {
        return Malformed(error, "headers end at " + std::to_string(end) +
                                    ", past the end of the file (" +
                                    std::to_string(buffer.fileSize) + " bytes)");
    }
    image->imageEnd = static_cast<uint32_t>(end);
    return true;
}

// Takes the certificate table, the import table and the resource tree from the data
// directories. Returns false with *error set when the certificate table, whose address is a
// file offset, runs past the file's end.
bool TakeDirectories(const PeBuffer& buffer, const Directory* directories, PeImage* image,
                     std::string* error) {
    Directory security = directories[data_directory::kSecurity];
    if (security.address != 0 || security.size != 0) {
        if (!InFile(buffer, security.address, security.size)) {
            return Malformed(error, "certificate table at offset " +
                                        std::to_string(security.address) + ", " +
                                        std::to_string(security.size) +
                                        " bytes, runs past the end of the file (" +
                                        std::to_string(buffer.fileSize) + " bytes)");
        }
        image->securityOffset = security.address;
        image->securitySize = security.size;
    }
    image->importTable = directories[data_directory::kImport].address;
    image->resourceTable = directories[data_directory::kResource].address;
    return true;
}

}  // namespace

bool ReadPeHeaders(const uint8_t* data, size_t size, uint64_t fileSize, PeImage* image,
                   std::string* error) {
    *image = PeImage();
    PeBuffer buffer;
    buffer.data = data;
    buffer.size = size;
    buffer.fileSize = fileSize;
    uint64_t fileHeader;
    uint16_t sectionCount = 0, optionalSize = 0;
    Directory directories[data_directory::kCount] = {};
    if (!ReadSignatures(buffer, &fileHeader, error) ||
        !ReadFileHeader(buffer, fileHeader, image, &sectionCount, &optionalSize, error)) {
        return false;
    }
    uint64_t optional = fileHeader + file_header::kSize;
    return ReadOptionalHeader(buffer, optional, optionalSize, image, directories, error) &&
           ReadSections(buffer, optional + optionalSize, sectionCount, image, error) &&
           FindImageEnd(buffer, image, error) && TakeDirectories(buffer, directories, image, error);
}

std::string HexText(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string PeMachineName(uint16_t machine) {
    if (machine == kPeMachineI386) return "i386";
    if (machine == kPeMachineX64) return "x64";
    if (machine == kPeMachineArm64) return "arm64";
    return HexText(machine);
}

std::string SubsystemName(uint16_t subsystem) {
    if (subsystem == kPeSubsystemGui) return "GUI";
    if (subsystem == kPeSubsystemConsole) return "console";
    return "subsystem " + std::to_string(subsystem);
}
