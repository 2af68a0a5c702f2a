#include "pe/pe_tables.h"

#include "pe/byte_view.h"

namespace {

// Upper bounds that keep a hostile file from making the reader walk for ever.
const size_t kMaxImports = 1024;
const size_t kMaxResources = 4096;
const size_t kMaxResourceDirectories = 4096;
const size_t kMaxNameLength = 1024;

// One import descriptor; an all-zero one ends the table.
namespace import_descriptor {
const uint64_t kNameRva = 12;
const uint64_t kSize = 20;
}  // namespace import_descriptor

// One directory of the resource tree, followed by its entries: first the named, then the
// numbered ones. Offsets inside the tree are relative to its root.
namespace resource_directory {
const uint64_t kNamedCount = 12;
const uint64_t kNumberedCount = 14;
const uint64_t kSize = 16;
}  // namespace resource_directory

// One entry of a resource directory: its name or number, and what it points at.
namespace resource_entry {
const uint64_t kId = 0;
const uint64_t kTarget = 4;
const uint64_t kSize = 8;
const uint32_t kIdIsName = 0x80000000u;           // the rest is the offset of a counted name
const uint32_t kTargetIsDirectory = 0x80000000u;  // the rest is the offset of a directory
const uint32_t kOffsetMask = 0x7fffffffu;
const uint32_t kLanguageMask = 0xffff;
}  // namespace resource_entry

// The data entry that a language entry points at: where the resource's bytes are.
namespace resource_data {
const uint64_t kRva = 0;
const uint64_t kSize = 4;
const uint32_t kEntrySize = 16;
}  // namespace resource_data

// A resource name: a count of UTF-16 units, then the units.
const uint64_t kNameLengthSize = 2;
const uint64_t kNameUnitSize = 2;

// The levels of the resource tree: types, identifiers, languages.
const int kResourceLanguageLevel = 2;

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
bool ReadString(const ByteView& buffer, uint32_t offset, std::string* text) {
    text->clear();
    for (uint64_t at = offset;; ++at) {  // ends at the terminator or the first failed check
        if (!Holds(buffer, at, 1) || text->size() > kMaxNameLength) return false;
        char c = static_cast<char>(buffer.data[at]);
        if (c == 0) return true;
        text->push_back(c);
    }
}

// Reads the DLL names of the import table at `tableRva` (0: none) into image->importDlls.
bool ReadImports(const ByteView& buffer, uint32_t tableRva, PeImage* image, std::string* error) {
    if (tableRva == 0) return true;
    for (size_t i = 0;; ++i) {  // ends at the all-zero descriptor or the first failed check
        if (i >= kMaxImports) {
            return Malformed(
                error, "import table: more than " + std::to_string(kMaxImports) + " descriptors");
        }
        uint32_t offset;
        uint64_t rva = static_cast<uint64_t>(tableRva) + import_descriptor::kSize * i;
        if (rva > UINT32_MAX || !RvaToOffset(*image, static_cast<uint32_t>(rva), &offset) ||
            !Holds(buffer, offset, import_descriptor::kSize)) {
            return Malformed(error, "import descriptor " + std::to_string(i) + " at RVA " +
                                        HexText(static_cast<uint32_t>(rva)) +
                                        " lies outside the file");
        }
        bool allZero = true;
        for (uint64_t b = 0; b < import_descriptor::kSize; ++b) {
            allZero = allZero && buffer.data[offset + b] == 0;
        }
        if (allZero) return true;
        uint32_t nameRva = 0, nameOffset = 0;
        Read32(buffer, offset + import_descriptor::kNameRva, &nameRva);
        std::string name;
        if (!RvaToOffset(*image, nameRva, &nameOffset) || !ReadString(buffer, nameOffset, &name)) {
            return Malformed(error, "import descriptor " + std::to_string(i) +
                                        ": DLL name at RVA " + HexText(nameRva) +
                                        " lies outside the file");
        }
        image->importDlls.push_back(name);
    }
}

struct ResourceWalk {
    const ByteView* buffer;
    uint32_t sectionOffset;  // file offset of the resource directory's root
    uint32_t sectionSize;    // bytes from the root that the directory may use
    PeImage* image;
    std::string* error;
    size_t* directoriesRead;  // directories entered so far, shared by the whole walk
};

// Reads the name or number of a directory entry. Names are counted UTF-16 strings, which must
// lie inside the resources; they are read where they are, never copied.
bool ReadEntryId(const ResourceWalk& walk, uint32_t field, PeResourceId* id) {
    *id = PeResourceId{0, false, 0, 0};
    if ((field & resource_entry::kIdIsName) == 0) {
        id->number = field;
        return true;
    }
    uint32_t at = field & resource_entry::kOffsetMask;
    uint16_t length;
    if (uint64_t{at} + kNameLengthSize > walk.sectionSize ||
        !Read16(*walk.buffer, walk.sectionOffset + uint64_t{at}, &length))
        return Malformed(walk.error,
                         "resource name at " + HexText(at) + " lies outside the resources");
    uint64_t units = uint64_t{walk.sectionOffset} + at + kNameLengthSize;
    if (units + kNameUnitSize * length > uint64_t{walk.sectionOffset} + walk.sectionSize ||
        !Holds(*walk.buffer, units, kNameUnitSize * length)) {
        return Malformed(walk.error,
                         "resource name at " + HexText(at) + " runs past the end of the resources");
    }
    *id = PeResourceId{0, true, static_cast<uint32_t>(units), length};
    return true;
}

// One entry of a resource directory, as it stands in the file.
struct ResourceEntry {
    uint32_t directoryAt;  // the directory that holds it, relative to the root
    uint32_t index;        // its place in that directory
    uint32_t id;           // its name or number field
    bool isDirectory;      // it points at a directory, not at a data entry
    uint32_t targetAt;     // where it points, relative to the root
};

bool ReadResourceDirectory(const ResourceWalk& walk, uint32_t at, int level, PeResource* path);

// Reads the header of the directory at `at` (relative to the root) into *count, the number of
// its entries, which must lie inside the resources too. Counts the directory against the walk's
// bound: entries of many directories may all point at the same directory, and a small file must
// not make the walk visit billions of them.
bool ReadDirectoryHeader(const ResourceWalk& walk, uint32_t at, uint32_t* count) {
    if (++*walk.directoriesRead > kMaxResourceDirectories) {
        return Malformed(walk.error, "resource tree: more than " +
                                         std::to_string(kMaxResourceDirectories) + " directories");
    }
    uint16_t named, numbered;
    uint64_t base = uint64_t{walk.sectionOffset} + at;
    if (at > walk.sectionSize || walk.sectionSize - at < resource_directory::kSize ||
        !Read16(*walk.buffer, base + resource_directory::kNamedCount, &named) ||
        !Read16(*walk.buffer, base + resource_directory::kNumberedCount, &numbered)) {
        return Malformed(walk.error,
                         "resource directory at " + HexText(at) + " lies outside the resources");
    }
    *count = uint32_t{named} + numbered;
    if (uint64_t{at} + resource_directory::kSize + resource_entry::kSize * *count >
        walk.sectionSize) {
        return Malformed(walk.error, "resource directory at " + HexText(at) + " with " +
                                         std::to_string(*count) +
                                         " entries runs past the resources");
    }
    return true;
}

// Reads entry `index` of the directory at `at`, which ReadDirectoryHeader found inside the
// resources.
ResourceEntry ReadEntry(const ResourceWalk& walk, uint32_t at, uint32_t index) {
    uint64_t entry = uint64_t{walk.sectionOffset} + at + resource_directory::kSize +
                     resource_entry::kSize * index;
    uint32_t id = 0, target = 0;
    Read32(*walk.buffer, entry + resource_entry::kId, &id);
    Read32(*walk.buffer, entry + resource_entry::kTarget, &target);
    return ResourceEntry{at, index, id, (target & resource_entry::kTargetIsDirectory) != 0,
                         target & resource_entry::kOffsetMask};
}

// Follows an entry of a type (level 0) or identifier (level 1) directory, which must point at a
// directory of the next level, with the entry's name or number in *path.
bool ReadSubdirectory(const ResourceWalk& walk, const ResourceEntry& entry, int level,
                      PeResource* path) {
    if (!entry.isDirectory) {
        return Malformed(walk.error, "resource directory at " + HexText(entry.directoryAt) +
                                         ": entry " + std::to_string(entry.index) +
                                         " is data at level " + std::to_string(level) +
                                         ", expected a directory");
    }
    return ReadEntryId(walk, entry.id, level == 0 ? &path->type : &path->id) &&
           ReadResourceDirectory(walk, entry.targetAt, level + 1, path);
}

// Takes the resource of a language entry, which must point at a data entry whose bytes lie
// inside the file, into image->resources, with the type and identifier of *path.
bool ReadResourceData(const ResourceWalk& walk, const ResourceEntry& entry, PeResource* path) {
    if (entry.isDirectory) {
        return Malformed(walk.error, "resource directory at " + HexText(entry.directoryAt) +
                                         ": entry " + std::to_string(entry.index) +
                                         " is a fourth level of directory, expected data");
    }
    if (walk.image->resources.size() >= kMaxResources) {
        return Malformed(
            walk.error, "resource tree: more than " + std::to_string(kMaxResources) + " resources");
    }
    path->language = entry.id & resource_entry::kLanguageMask;
    if ((entry.id & resource_entry::kIdIsName) != 0) {
        return Malformed(walk.error,
                         "resource language entry at " + HexText(entry.directoryAt) + " is a name");
    }
    uint32_t dataRva = 0, dataSize = 0, dataOffset = 0;
    if (entry.targetAt > walk.sectionSize ||
        walk.sectionSize - entry.targetAt < resource_data::kEntrySize) {
        return Malformed(walk.error, "resource data entry at " + HexText(entry.targetAt) +
                                         " lies outside the resources");
    }
    uint64_t dataEntry = uint64_t{walk.sectionOffset} + entry.targetAt;
    Read32(*walk.buffer, dataEntry + resource_data::kRva, &dataRva);
    Read32(*walk.buffer, dataEntry + resource_data::kSize, &dataSize);
    if (!RvaToOffset(*walk.image, dataRva, &dataOffset) ||
        !Holds(*walk.buffer, dataOffset, dataSize)) {
        return Malformed(walk.error, "resource data at RVA " + HexText(dataRva) + ", " +
                                         std::to_string(dataSize) +
                                         " bytes, lies outside the file");
    }
    PeResource resource = *path;
    resource.dataOffset = dataOffset;
    resource.dataSize = dataSize;
    walk.image->resources.push_back(resource);
    return true;
}

// Reads one directory of the tree at `at` (relative to the root). Level 0 holds types, level 1
// identifiers, level 2 languages, whose entries point at data entries. The fixed depth keeps a
// cyclic tree from recursing for ever; kMaxResources bounds its breadth.
bool ReadResourceDirectory(const ResourceWalk& walk, uint32_t at, int level, PeResource* path) {
    uint32_t count;
    if (!ReadDirectoryHeader(walk, at, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        ResourceEntry entry = ReadEntry(walk, at, i);
        bool read = level < kResourceLanguageLevel ? ReadSubdirectory(walk, entry, level, path)
                                                   : ReadResourceData(walk, entry, path);
        if (!read) return false;
    }
    return true;
}

// Reads the resource tree whose root is at `rootRva` (0: none) into image->resources.
bool ReadResources(const ByteView& buffer, uint32_t rootRva, PeImage* image, std::string* error) {
    if (rootRva == 0) return true;
    // The tree may use everything from its root to the end of the section that holds the root.
    for (const PeSection& section : image->sections) {
        uint32_t into = rootRva - section.virtualAddress;
        if (rootRva < section.virtualAddress || into >= section.rawSize) continue;
        size_t directoriesRead = 0;
        ResourceWalk walk = {&buffer, section.rawOffset + into, section.rawSize - into, image,
                             error,   &directoriesRead};
        PeResource path = {{0, false, 0, 0}, {0, false, 0, 0}, 0, 0, 0};
        return ReadResourceDirectory(walk, 0, 0, &path);
    }
    return Malformed(error, "resource directory at RVA " + HexText(rootRva) +
                                " lies outside every section's data");
}

}  // namespace

bool ReadPeTables(const uint8_t* data, size_t size, PeImage* image, std::string* error) {
    ByteView buffer = {data, size};
    image->importDlls.clear();
    image->resources.clear();
    if (!ReadImports(buffer, image->importTable, image, error)) return false;
    return ReadResources(buffer, image->resourceTable, image, error);
}
