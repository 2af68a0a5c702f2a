#include "pe_image.h"

#include <stdio.h>

namespace {

// Upper bounds that keep a hostile file from making the reader walk for ever.
const uint32_t kMaxSections = 96;
const size_t kMaxImports = 1024;
const size_t kMaxResources = 4096;
const size_t kMaxResourceDirectories = 4096;
const size_t kMaxNameLength = 1024;

const uint32_t kDirectoryImport = 1;
const uint32_t kDirectoryResource = 2;
const uint32_t kDirectorySecurity = 4;

// The bytes the reader may read: the first `size` bytes of a file of `fileSize` bytes.
struct Buffer {
    const uint8_t* data;
    size_t size;
    uint64_t fileSize;
};

// Returns true when [offset, offset + length) lies inside the buffer.
bool Holds(const Buffer& buffer, uint64_t offset, uint64_t length) {
    return offset <= buffer.size && length <= buffer.size - offset;
}

// Returns true when [offset, offset + length) lies inside the file, read or not.
bool InFile(const Buffer& buffer, uint64_t offset, uint64_t length) {
    return offset <= buffer.fileSize && length <= buffer.fileSize - offset;
}

// Says where a read that starts or ends at `offset` ran out: at the end of the file, or at the
// end of the bytes read from a longer file, where a program image's headers must have ended.
std::string PastTheEnd(const Buffer& buffer, uint64_t offset) {
    if (buffer.size == buffer.fileSize || offset >= buffer.fileSize) {
        return "past the end of the file (" + std::to_string(buffer.fileSize) + " bytes)";
    }
    return "past byte " + std::to_string(buffer.size) + ", where the program image must end";
}

// Reads a little-endian 16-bit value; returns false when it is not inside the buffer.
bool Read16(const Buffer& buffer, uint64_t offset, uint16_t* value) {
    if (!Holds(buffer, offset, 2)) return false;
    const uint8_t* p = buffer.data + offset;
    *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

// Reads a little-endian 32-bit value; returns false when it is not inside the buffer.
bool Read32(const Buffer& buffer, uint64_t offset, uint32_t* value) {
    if (!Holds(buffer, offset, 4)) return false;
    const uint8_t* p = buffer.data + offset;
    *value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Sets *error and returns false, so that a failed check reads as one statement.
bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

struct Directory {
    uint32_t address;
    uint32_t size;
};

// Maps a relative virtual address to a file offset: inside the headers, or inside the raw data of
// the section that holds it. Returns false when no part of the file holds the address.
bool RvaToOffset(const PeImage& image, uint32_t rva, uint32_t* offset) {
    if (rva < image.headersSize) {
        *offset = rva;
        return true;
    }
    for (const PeSection& section : image.sections) {
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize) {
            *offset = section.rawOffset + (rva - section.virtualAddress);
            return true;
        }
    }
    return false;
}

// Reads a zero-terminated 8-bit string at a file offset; false when it runs out of the buffer or
// is longer than kMaxNameLength.
bool ReadString(const Buffer& buffer, uint32_t offset, std::string* text) {
    text->clear();
    for (uint64_t at = offset;; ++at) {  // ends at the terminator or the first failed check
        if (!Holds(buffer, at, 1) || text->size() > kMaxNameLength) return false;
        char c = static_cast<char>(buffer.data[at]);
        if (c == 0) return true;
        text->push_back(c);
    }
}

bool ReadSections(const Buffer& buffer, uint64_t tableOffset, uint16_t count, PeImage* image,
                  std::string* error) {
    if (count > kMaxSections) {
        return Fail(error, "section count: expected at most " + std::to_string(kMaxSections) +
                               ", got " + std::to_string(count));
    }
    for (uint16_t i = 0; i < count; ++i) {
        uint64_t row = tableOffset + 40ull * i;
        if (!Holds(buffer, row, 40)) {
            return Fail(error, "section table row " + std::to_string(i) + " at offset " +
                                   std::to_string(row) + " runs " + PastTheEnd(buffer, row + 40));
        }
        PeSection section;
        const char* name = reinterpret_cast<const char*>(buffer.data + row);
        size_t length = 0;
        while (length < 8 && name[length] != 0) ++length;  // ends at a zero or after 8 bytes
        section.name.assign(name, length);
        Read32(buffer, row + 8, &section.virtualSize);
        Read32(buffer, row + 12, &section.virtualAddress);
        Read32(buffer, row + 16, &section.rawSize);
        Read32(buffer, row + 20, &section.rawOffset);
        if (section.rawSize != 0 && !InFile(buffer, section.rawOffset, section.rawSize)) {
            return Fail(error, "section " + section.name + ": raw data at offset " +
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

bool ReadImports(const Buffer& buffer, Directory directory, PeImage* image, std::string* error) {
    if (directory.address == 0) return true;
    for (size_t i = 0;; ++i) {  // ends at the all-zero descriptor or the first failed check
        if (i >= kMaxImports) return Fail(error, "import table: more than 1024 descriptors");
        uint32_t offset;
        uint64_t rva = static_cast<uint64_t>(directory.address) + 20ull * i;
        if (rva > UINT32_MAX || !RvaToOffset(*image, static_cast<uint32_t>(rva), &offset) ||
            !Holds(buffer, offset, 20)) {
            return Fail(error, "import descriptor " + std::to_string(i) + " at RVA " + Hex(rva) +
                                   " lies outside the file");
        }
        bool allZero = true;
        for (int b = 0; b < 20; ++b) allZero = allZero && buffer.data[offset + b] == 0;
        if (allZero) return true;
        uint32_t nameRva, nameOffset;
        Read32(buffer, offset + 12, &nameRva);
        std::string name;
        if (!RvaToOffset(*image, nameRva, &nameOffset) || !ReadString(buffer, nameOffset, &name)) {
            return Fail(error, "import descriptor " + std::to_string(i) + ": DLL name at RVA " +
                                   Hex(nameRva) + " lies outside the file");
        }
        image->importDlls.push_back(name);
    }
}

struct ResourceWalk {
    const Buffer* buffer;
    uint32_t sectionOffset;  // file offset of the resource directory's root
    uint32_t sectionSize;    // bytes from the root that the directory may use
    PeImage* image;
    std::string* error;
    size_t* directoriesRead;  // directories entered so far, shared by the whole walk
};

// Reads the name or number of a directory entry. Names are counted UTF-16 strings.
bool ReadEntryId(const ResourceWalk& walk, uint32_t field, PeResourceId* id) {
    id->number = 0;
    id->name.clear();
    if ((field & 0x80000000u) == 0) {
        id->number = field;
        return true;
    }
    uint32_t at = field & 0x7fffffffu;
    uint16_t length;
    if (uint64_t{at} + 2 > walk.sectionSize ||
        !Read16(*walk.buffer, walk.sectionOffset + uint64_t{at}, &length))
        return Fail(walk.error, "resource name at " + Hex(at) + " lies outside the resources");
    for (uint16_t i = 0; i < length; ++i) {
        uint16_t unit;
        uint64_t offset = uint64_t{walk.sectionOffset} + at + 2 + 2ull * i;
        if (offset + 2 > uint64_t{walk.sectionOffset} + walk.sectionSize ||
            !Read16(*walk.buffer, offset, &unit)) {
            return Fail(walk.error,
                        "resource name at " + Hex(at) + " runs past the end of the resources");
        }
        id->name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    if (id->name.empty()) id->name = "?";  // an empty name still is a name, not number 0
    return true;
}

// Reads one directory of the tree at `at` (relative to the root). Level 0 holds types, level 1
// identifiers, level 2 languages, whose entries point at data entries. The fixed depth keeps a
// cyclic tree from recursing for ever; kMaxResources bounds its breadth.
bool ReadResourceDirectory(const ResourceWalk& walk, uint32_t at, int level, PeResource* path) {
    // Entries of many directories may all point at the same directory, so the walk counts the
    // directories it enters: a small file cannot make it visit billions of them.
    if (++*walk.directoriesRead > kMaxResourceDirectories) {
        return Fail(walk.error, "resource tree: more than 4096 directories");
    }
    uint16_t named, numbered;
    uint64_t base = uint64_t{walk.sectionOffset} + at;
    if (at > walk.sectionSize || walk.sectionSize - at < 16 ||
        !Read16(*walk.buffer, base + 12, &named) || !Read16(*walk.buffer, base + 14, &numbered)) {
        return Fail(walk.error, "resource directory at " + Hex(at) + " lies outside the resources");
    }
    uint32_t count = uint32_t{named} + numbered;
    if (uint64_t{at} + 16 + 8ull * count > walk.sectionSize) {
        return Fail(walk.error, "resource directory at " + Hex(at) + " with " +
                                    std::to_string(count) + " entries runs past the resources");
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t idField, target;
        Read32(*walk.buffer, base + 16 + 8ull * i, &idField);
        Read32(*walk.buffer, base + 20 + 8ull * i, &target);
        bool isDirectory = (target & 0x80000000u) != 0;
        uint32_t targetAt = target & 0x7fffffffu;
        if (level < 2) {
            if (!isDirectory) {
                return Fail(walk.error, "resource directory at " + Hex(at) + ": entry " +
                                            std::to_string(i) + " is data at level " +
                                            std::to_string(level) + ", expected a directory");
            }
            if (!ReadEntryId(walk, idField, level == 0 ? &path->type : &path->id)) return false;
            if (!ReadResourceDirectory(walk, targetAt, level + 1, path)) return false;
            continue;
        }
        if (isDirectory) {
            return Fail(walk.error, "resource directory at " + Hex(at) + ": entry " +
                                        std::to_string(i) +
                                        " is a fourth level of directory, expected data");
        }
        if (walk.image->resources.size() >= kMaxResources) {
            return Fail(walk.error, "resource tree: more than 4096 resources");
        }
        path->language = idField & 0xffff;
        if ((idField & 0x80000000u) != 0) {
            return Fail(walk.error, "resource language entry at " + Hex(at) + " is a name");
        }
        uint32_t dataRva, dataSize, dataOffset;
        if (targetAt > walk.sectionSize || walk.sectionSize - targetAt < 16) {
            return Fail(walk.error,
                        "resource data entry at " + Hex(targetAt) + " lies outside the resources");
        }
        Read32(*walk.buffer, uint64_t{walk.sectionOffset} + targetAt, &dataRva);
        Read32(*walk.buffer, uint64_t{walk.sectionOffset} + targetAt + 4, &dataSize);
        if (!RvaToOffset(*walk.image, dataRva, &dataOffset) ||
            !Holds(*walk.buffer, dataOffset, dataSize)) {
            return Fail(walk.error, "resource data at RVA " + Hex(dataRva) + ", " +
                                        std::to_string(dataSize) + " bytes, lies outside the file");
        }
        PeResource resource = *path;
        resource.data.assign(walk.buffer->data + dataOffset,
                             walk.buffer->data + dataOffset + dataSize);
        walk.image->resources.push_back(resource);
    }
    return true;
}

bool ReadResources(const Buffer& buffer, Directory directory, PeImage* image, std::string* error) {
    if (directory.address == 0) return true;
    // The tree may use everything from its root to the end of the section that holds the root.
    for (const PeSection& section : image->sections) {
        uint32_t into = directory.address - section.virtualAddress;
        if (directory.address < section.virtualAddress || into >= section.rawSize) continue;
        size_t directoriesRead = 0;
        ResourceWalk walk = {&buffer, section.rawOffset + into, section.rawSize - into, image,
                             error,   &directoriesRead};
        PeResource path = {{0, ""}, {0, ""}, 0, {}};
        return ReadResourceDirectory(walk, 0, 0, &path);
    }
    return Fail(error, "resource directory at RVA " + Hex(directory.address) +
                           " lies outside every section's data");
}

}  // namespace

bool ReadPeHeaders(const uint8_t* data, size_t size, uint64_t fileSize, PeImage* image,
                   std::string* error) {
    *image = PeImage();
    Buffer buffer = {data, size, fileSize};
    uint16_t mz;
    if (!Read16(buffer, 0, &mz) || mz != 0x5a4d) {
        return Fail(error, "no MZ signature at offset 0: not a Windows program image");
    }
    uint32_t peOffset = 0x3c, signature;
    if (!Read32(buffer, 0x3c, &peOffset) || !Read32(buffer, peOffset, &signature)) {
        return Fail(error,
                    "PE header offset (at 0x3c) points " + PastTheEnd(buffer, uint64_t{peOffset}));
    }
    if (signature != 0x4550) {
        char got[16];
        snprintf(got, sizeof got, "%02X %02X %02X %02X", signature & 0xff, (signature >> 8) & 0xff,
                 (signature >> 16) & 0xff, signature >> 24);
        return Fail(error, "no PE signature at offset " + std::to_string(peOffset) +
                               ": expected 50 45 00 00, got " + got);
    }
    uint64_t fileHeader = uint64_t{peOffset} + 4;
    uint16_t sectionCount, optionalSize;
    if (!Holds(buffer, fileHeader, 20)) return Fail(error, "file header is cut short");
    Read16(buffer, fileHeader, &image->machine);
    Read16(buffer, fileHeader + 2, &sectionCount);
    Read32(buffer, fileHeader + 4, &image->timeDateStamp);
    Read16(buffer, fileHeader + 16, &optionalSize);

    uint64_t optional = fileHeader + 20;
    if (!Read16(buffer, optional, &image->optionalMagic)) {
        return Fail(error, "optional header is cut short");
    }
    // PE32 and PE32+ differ in where the count of data directories and the directories stand.
    uint32_t directoryCountAt;
    if (image->optionalMagic == kPeMagicPe32) {
        directoryCountAt = 92;
    } else if (image->optionalMagic == kPeMagicPe32Plus) {
        directoryCountAt = 108;
    } else {
        return Fail(error, "optional header magic: expected 0x10b (PE32) or 0x20b (PE32+), got " +
                               Hex(image->optionalMagic));
    }
    uint32_t directoryCount;
    if (optionalSize < directoryCountAt + 4 || !Holds(buffer, optional, optionalSize) ||
        !Read32(buffer, optional + directoryCountAt, &directoryCount)) {
        return Fail(error, "optional header is cut short: " + std::to_string(optionalSize) +
                               " bytes declared, " +
                               std::to_string(size > optional ? size - optional : 0) +
                               " in the file");
    }
    Read16(buffer, optional + 68, &image->subsystem);
    Read32(buffer, optional + 60, &image->headersSize);
    Directory directories[16] = {};
    for (uint32_t i = 0; i < directoryCount && i < 16; ++i) {
        uint64_t at = optional + directoryCountAt + 4 + 8ull * i;
        if (at + 8 > optional + optionalSize) break;
        Read32(buffer, at, &directories[i].address);
        Read32(buffer, at + 4, &directories[i].size);
    }
    if (!ReadSections(buffer, optional + optionalSize, sectionCount, image, error)) return false;

    uint64_t end = image->headersSize;
    for (const PeSection& section : image->sections) {
        if (section.rawSize != 0 && uint64_t{section.rawOffset} + section.rawSize > end) {
            end = uint64_t{section.rawOffset} + section.rawSize;
        }
    }
    if (end > fileSize || end > UINT32_MAX) {
        return Fail(error, "headers end at " + std::to_string(end) +
                               ", past the end of the file (" + std::to_string(fileSize) +
                               " bytes)");
    }
    image->imageEnd = static_cast<uint32_t>(end);

    Directory security = directories[kDirectorySecurity];
    if (security.address != 0 || security.size != 0) {
        if (!InFile(buffer, security.address, security.size)) {
            return Fail(error, "certificate table at offset " + std::to_string(security.address) +
                                   ", " + std::to_string(security.size) +
                                   " bytes, runs past the end of the file (" +
                                   std::to_string(fileSize) + " bytes)");
        }
        image->securityOffset = security.address;
        image->securitySize = security.size;
    }
    image->importTable = directories[kDirectoryImport].address;
    image->resourceTable = directories[kDirectoryResource].address;
    return true;
}

bool ReadPeTables(const uint8_t* data, size_t size, PeImage* image, std::string* error) {
    Buffer buffer = {data, size, size};
    image->importDlls.clear();
    image->resources.clear();
    if (!ReadImports(buffer, Directory{image->importTable, 0}, image, error)) return false;
    return ReadResources(buffer, Directory{image->resourceTable, 0}, image, error);
}

bool ReadPeImage(const uint8_t* data, size_t size, PeImage* image, std::string* error) {
    return ReadPeHeaders(data, size, size, image, error) && ReadPeTables(data, size, image, error);
}

const PeResource* FindPeResource(const PeImage& image, uint32_t type, uint32_t id,
                                 uint32_t language) {
    for (const PeResource& resource : image.resources) {
        if (resource.type.name.empty() && resource.type.number == type &&
            resource.id.name.empty() && resource.id.number == id && resource.language == language)
            return &resource;
    }
    return nullptr;
}

std::string PeMachineName(uint16_t machine) {
    if (machine == kPeMachineI386) return "i386";
    if (machine == 0x8664) return "x64";
    if (machine == 0xaa64) return "arm64";
    return Hex(machine);
}
