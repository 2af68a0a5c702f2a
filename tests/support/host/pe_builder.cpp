/*
 * Composes program images as plain byte vectors, writing each header field at its fixed offset
 * through Put16 and Put32. BuildFixtureImage fills the first section, then the headers, then the
 * optional table section, and appends the sections in the order their file offsets promise. The
 * other builders either prepare its options or patch the bytes it returns, so they rely on the
 * same offset constants. BuildResourceTree needs to know beforehand where its tree will sit,
 * because the data entries hold image addresses. Broken preconditions that are checked end in
 * abort.
 */
#include "support/host/pe_builder.h"

#include <stdlib.h>

#include <algorithm>
#include <map>

#include "pe/pe_image.h"

namespace {

const uint32_t kPeOffset = 0x40;
// The optional header comes after the 4-byte signature and the 20-byte file header, so it starts
// at 0x40 + 24 = 0x58.
const uint32_t kOptionalOffset = kPeOffset + 24;
const uint32_t kOptionalSize = 224;
// This comes to 0x58 + 224 = 0x138. Two section headers of 40 bytes end at 0x188, which still fits
// below the first section at 0x200.
const uint32_t kSectionTableOffset = kOptionalOffset + kOptionalSize;
const uint32_t kSectionFileOffset = 0x200;
const uint32_t kSectionRva = 0x1000;
// A fixed place leaves the imports 0x400 bytes and puts the tree at file offset 0x600, RVA 0x1400.
const uint32_t kResourceOffsetInSection = 0x400;

// Works for any alignment but zero: 0x201 aligned to 0x200 gives 0x400, while 0x200 and 0 stay as
// they are.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Lays out a resource tree of numbered entries at section offset `base`; returns its bytes.
std::vector<uint8_t> BuildResourceTree(const std::vector<FixtureResource>& resources,
                                       uint32_t base) {
    // The maps sort each level by number, the order a resource directory requires. Of two
    // resources with the same type, identifier and language the later one wins. The pointers refer
    // into `resources`, which must outlive the tree.
    std::map<uint32_t, std::map<uint32_t, std::map<uint32_t, const FixtureResource*>>> tree;
    for (const FixtureResource& r : resources) tree[r.type][r.id][r.language] = &r;
    // Sizes of each part, in the order they are laid out: root, type directories, identifier
    // directories, data entries, data.
    uint32_t typeDirs = 16 + 8 * static_cast<uint32_t>(tree.size());
    // Sizes are added up first because a directory entry holds the offset of a part that comes
    // later. `dataEntries` sums the language directories; the 16-byte data entries themselves
    // begin at entryStart. One resource gives 24 + 24 + 24, so its entry is at 72 and its data at
    // 88.
    uint32_t idDirs = 0, dataEntries = 0;
    for (auto& type : tree) {
        idDirs += 16 + 8 * static_cast<uint32_t>(type.second.size());
        for (auto& id : type.second) {
            dataEntries += 16 + 8 * static_cast<uint32_t>(id.second.size());
        }
    }
    uint32_t entryStart = typeDirs + idDirs + dataEntries;
    std::vector<uint8_t> out(entryStart + 16 * resources.size());
    uint32_t nextIdDir = typeDirs, nextLangDir = typeDirs + idDirs, nextEntry = entryStart;
    // Offset 14 of a directory counts its numbered entries. The count of named ones at offset 12
    // stays zero.
    Put16(&out, 14, static_cast<uint16_t>(tree.size()));
    uint32_t typeSlot = 16;
    for (auto& type : tree) {
        Put32(&out, typeSlot, type.first);
        // The high bit says that the offset leads to another directory. Such offsets count from
        // the root of the tree, not from the section.
        Put32(&out, typeSlot + 4, 0x80000000u | nextIdDir);
        typeSlot += 8;
        uint32_t idDir = nextIdDir;
        nextIdDir += 16 + 8 * static_cast<uint32_t>(type.second.size());
        Put16(&out, idDir + 14, static_cast<uint16_t>(type.second.size()));
        uint32_t idSlot = idDir + 16;
        for (auto& id : type.second) {
            Put32(&out, idSlot, id.first);
            Put32(&out, idSlot + 4, 0x80000000u | nextLangDir);
            idSlot += 8;
            uint32_t langDir = nextLangDir;
            nextLangDir += 16 + 8 * static_cast<uint32_t>(id.second.size());
            Put16(&out, langDir + 14, static_cast<uint16_t>(id.second.size()));
            uint32_t langSlot = langDir + 16;
            for (auto& lang : id.second) {
                Put32(&out, langSlot, lang.first);
                // Without the high bit the offset leads to a data entry, which ends the descent.
                Put32(&out, langSlot + 4, nextEntry);
                langSlot += 8;
                // Data is appended while the directories are still being filled in. That works
                // because they are addressed by index, which stays valid when the vector grows.
                uint32_t dataAt = AlignUp(static_cast<uint32_t>(out.size()), 4);
                out.resize(dataAt);
                out.insert(out.end(), lang.second->data.begin(), lang.second->data.end());
                // Unlike the directory offsets, this is an RVA, hence the section address and
                // `base`. For a single resource at base 0x400 it is 0x1000 + 0x400 + 88 = 0x1458.
                Put32(&out, nextEntry, kSectionRva + base + dataAt);
                Put32(&out, nextEntry + 4, static_cast<uint32_t>(lang.second->data.size()));
                nextEntry += 16;
            }
        }
    }
    return out;
}

}  // namespace

// The low byte goes first. The vector is not grown, so both bytes must already exist.
void Put16(std::vector<uint8_t>* bytes, size_t offset, uint16_t value) {
    (*bytes)[offset] = static_cast<uint8_t>(value);
    (*bytes)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The low half goes first too: 0x4550 becomes 'P', 'E', 0, 0, the PE signature.
void Put32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
    Put16(bytes, offset, static_cast<uint16_t>(value));
    Put16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

// In a PE32 optional header the directories start at byte 96 and take 8 bytes each, so index 2 is
// at 0x58 + 96 + 16 = 0xC8. The fixture declares 16 of them, which makes 15 the last index.
uint32_t FixtureDirectoryOffset(int index) {
    return kOptionalOffset + 96 + 8 * static_cast<uint32_t>(index);
}

uint32_t FixtureChecksumOffset() {
    return kOptionalOffset + 64;
}

// Builds the image and looks the section up through the PE reader, so the answer follows the
// layout whatever imports or resources `options` holds. The slot comes right after the last table
// row.
uint32_t FixtureRecordOffset(const FixtureImageOptions& options) {
    std::vector<uint8_t> image = BuildFixtureImage(options);
    PeImage pe;
    std::string error;
    if (!ReadPeHeaders(image.data(), image.size(), image.size(), &pe, &error)) abort();
    for (const PeSection& section : pe.sections) {
        if (section.name == ".pkgtab") {
            return section.rawOffset + kTableRowsOffset +
                   kTableRowBytes * static_cast<uint32_t>(options.carriedTable.size());
        }
    }
    abort();  // no table section
}

std::vector<uint8_t> BuildFixtureImage(const FixtureImageOptions& options) {
    // The section's contents: import descriptors, DLL names, then the resource tree.
    std::vector<uint8_t> section(20 * (options.importDlls.size() + 1));
    // The name's RVA is taken before the name is appended, when the section's size is still the
    // place it will get. With one DLL the descriptors take 40 bytes, so its name is at 0x1028. The
    // extra descriptor stays zero and ends the list.
    for (size_t i = 0; i < options.importDlls.size(); ++i) {
        Put32(&section, 20 * i + 12, kSectionRva + static_cast<uint32_t>(section.size()));
        const std::string& name = options.importDlls[i];
        section.insert(section.end(), name.begin(), name.end());
        section.push_back(0);
    }
    std::vector<uint8_t> resources;
    if (!options.resources.empty()) {
        if (section.size() > kResourceOffsetInSection) abort();  // imports would overlap
        resources = BuildResourceTree(options.resources, kResourceOffsetInSection);
        // The gap after the imports is filled with zeros so that the tree lands exactly at the
        // offset its data addresses were computed for.
        section.resize(kResourceOffsetInSection);
        section.insert(section.end(), resources.begin(), resources.end());
    }
    // The raw size must be a multiple of the file alignment. The default import needs 53 bytes and
    // gets 0x200, which with the headers makes 1024 bytes.
    uint32_t rawSize =
        AlignUp(std::max(options.sectionRawSize, static_cast<uint32_t>(section.size())), 0x200);
    section.resize(rawSize);

    // The header area starts as zeros, so a field that is not set below reads as zero.
    std::vector<uint8_t> image(kSectionFileOffset);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(&image, 0x3c, kPeOffset);
    Put32(&image, kPeOffset, 0x4550);
    Put16(&image, kPeOffset + 4, options.machine);
    // The count has to match the section headers written further down; the second exists only with
    // a table.
    Put16(&image, kPeOffset + 6, options.carriedTable.empty() ? 1 : 2);
    Put32(&image, kPeOffset + 8, options.timeDateStamp);
    Put16(&image, kPeOffset + 20, kOptionalSize);
    Put16(&image, kPeOffset + 22, 0x0102);  // executable, 32-bit machine
    Put16(&image, kOptionalOffset, options.magic);
    Put32(&image, kOptionalOffset + 16, kSectionRva);  // entry point
    Put32(&image, kOptionalOffset + 28, 0x400000);     // image base
    Put32(&image, kOptionalOffset + 32, 0x1000);       // section alignment
    Put32(&image, kOptionalOffset + 36, 0x200);        // file alignment
    Put16(&image, kOptionalOffset + 40, 4);            // operating system version 4.0
    Put16(&image, kOptionalOffset + 48, 4);            // subsystem version 4.0
    // The table section, after the first one in the file and in memory.
    std::vector<uint8_t> table;
    // Sections start on 0x1000 boundaries in memory: a first section of 0x200 bytes puts the table
    // at 0x2000.
    uint32_t tableRva = kSectionRva + AlignUp(rawSize, 0x1000);
    if (!options.carriedTable.empty()) {
        const char tag[kPayloadTableTagSize] = PAYLOAD_TABLE_TAG;
        table.assign(tag, tag + sizeof tag);
        // The rows, then the zero slot of the program image record, as a built launcher has.
        table.resize(kTableRowsOffset + kTableRowBytes * options.carriedTable.size() +
                     (options.recordSlot ? kRecordBytes : 0));
        Put32(&table, kTableRowCountOffset, static_cast<uint32_t>(options.carriedTable.size()));
        Put32(&table, kTableRowSizeOffset, kTableRowBytes);
        for (size_t i = 0; i < options.carriedTable.size(); ++i) {
            const PayloadEntry& row = options.carriedTable[i];
            size_t at = kTableRowsOffset + kTableRowBytes * i;
            Put32(&table, at, row.size);
            // The whole fixed-size name field is copied, including what follows the end of a short
            // name.
            std::copy(row.name, row.name + kPayloadNameSize,
                      table.begin() + at + kTableRowNameOffset);
        }
    }
    uint32_t tableRawSize = AlignUp(static_cast<uint32_t>(table.size()), 0x200);
    // The image size is the end of the last section in memory, rounded to the section alignment.
    // Without a table, tableRva already is that end.
    Put32(&image, kOptionalOffset + 56,
          table.empty() ? tableRva : tableRva + AlignUp(tableRawSize, 0x1000));
    Put32(&image, kOptionalOffset + 60, kSectionFileOffset);  // size of headers
    Put16(&image, kOptionalOffset + 68, options.subsystem);
    Put32(&image, kOptionalOffset + 92, 16);  // data directories
    // The import directory covers the descriptors with their zero terminator, but not the DLL
    // names behind them.
    Put32(&image, FixtureDirectoryOffset(1), kSectionRva);
    Put32(&image, FixtureDirectoryOffset(1) + 4,
          20 * static_cast<uint32_t>(options.importDlls.size() + 1));
    if (!resources.empty()) {
        Put32(&image, FixtureDirectoryOffset(2), kSectionRva + kResourceOffsetInSection);
        Put32(&image, FixtureDirectoryOffset(2) + 4, static_cast<uint32_t>(resources.size()));
    }
    const char name[8] = {'.', 'r', 'd', 'a', 't', 'a', 0, 0};
    std::copy(name, name + 8, image.begin() + kSectionTableOffset);
    Put32(&image, kSectionTableOffset + 8, rawSize);  // virtual size
    Put32(&image, kSectionTableOffset + 12, kSectionRva);
    Put32(&image, kSectionTableOffset + 16, rawSize);
    Put32(&image, kSectionTableOffset + 20, kSectionFileOffset);
    Put32(&image, kSectionTableOffset + 36, 0x40000040);  // initialised data, readable
    if (!table.empty()) {
        const uint32_t header = kSectionTableOffset + 40;
        const char tableName[8] = {'.', 'p', 'k', 'g', 't', 'a', 'b', 0};
        std::copy(tableName, tableName + 8, image.begin() + header);
        // The virtual size is the table's exact length, while the raw size includes the padding to
        // 0x200.
        Put32(&image, header + 8, static_cast<uint32_t>(table.size()));  // virtual size
        Put32(&image, header + 12, tableRva);
        Put32(&image, header + 16, tableRawSize);
        Put32(&image, header + 20, kSectionFileOffset + rawSize);
        Put32(&image, header + 36, 0x40000040);
    }
    // The sections must follow in this order, since the table's file offset was set to 0x200 +
    // rawSize. An empty table has raw size 0 and adds nothing.
    image.insert(image.end(), section.begin(), section.end());
    table.resize(tableRawSize);
    image.insert(image.end(), table.begin(), table.end());
    return image;
}

FixtureImageOptions CarryingBuiltInTable() {
    FixtureImageOptions options;
    options.carriedTable.assign(kPayloadFiles, kPayloadFiles + kPayloadFileCount);
    return options;
}

// An image of 1025 bytes gets its table at 1032. `tableSize` must be at least 8, because the 8
// header bytes are written in any case.
std::vector<uint8_t> WithCertificateTable(std::vector<uint8_t> image, uint32_t tableSize) {
    uint32_t table = (static_cast<uint32_t>(image.size()) + 7) / 8 * 8;
    image.resize(table + tableSize, 0);
    Put32(&image, table, tableSize);             // dwLength
    Put16(&image, table + 4, 0x0200);            // revision 2.0
    Put16(&image, table + 6, 0x0002);            // PKCS#7 signed data
    if (tableSize > 8) image[table + 8] = 0x30;  // the start of the signed data
    // The security directory holds a file offset where the other directories hold an RVA, so
    // `table` goes in unchanged.
    Put32(&image, FixtureDirectoryOffset(4), table);
    Put32(&image, FixtureDirectoryOffset(4) + 4, tableSize);
    Put32(&image, FixtureChecksumOffset(), 0x5a5a5a5a + tableSize);  // signing rewrites it too
    return image;
}

FixtureImageOptions FixtureImageWithResources() {
    FixtureImageOptions options;
    options.importDlls = {"KERNEL32.dll", "USER32.dll", "msvcrt.dll"};
    options.timeDateStamp = 0x12345678;
    // Dialog 103 appears twice to give one identifier a language directory with two entries.
    options.resources = {
        {kPeResourceIcon, 1, 1040, std::vector<uint8_t>(40, 0x11)},
        {kPeResourceIcon, 2, 1040, std::vector<uint8_t>(7, 0x22)},
        {kPeResourceGroupIcon, 101, 1040, {1, 2, 3}},
        {kPeResourceDialog, 103, 1033, {9}},
        {kPeResourceDialog, 103, 1040, {8, 8}},
    };
    return options;
}

// With 2 identifiers, 3 languages and no name, the language directory is at 56, the data entry at
// 96, the name at 112 and the data at 116.
std::vector<uint8_t> BuildWideResourceTree(uint16_t ids, uint16_t languages, uint32_t dataSize,
                                           uint16_t nameUnits) {
    // Laid out from the tree's root: the root with one type, the identifier directory, the
    // language directory, the one data entry, the name, the data.
    const uint32_t idDir = 24, langDir = idDir + 16 + 8u * ids;
    const uint32_t dataEntry = langDir + 16 + 8u * languages, name = dataEntry + 16;
    const uint32_t data = AlignUp(name + 2 + 2u * nameUnits, 4);
    FixtureImageOptions options = CarryingBuiltInTable();
    // A placeholder resource makes BuildFixtureImage set the resource directory's address; its
    // tree is overwritten below.
    options.resources = {{kPeResourceIcon, 1, 1040, {1}}};
    // The section is asked for at its final size, so the wide tree fits in place and the table
    // section is laid out after it.
    options.sectionRawSize = kResourceOffsetInSection + data + dataSize;
    std::vector<uint8_t> image = BuildFixtureImage(options);
    const uint32_t root = kSectionFileOffset + kResourceOffsetInSection;
    std::fill(image.begin() + root, image.begin() + root + data + dataSize, 0);
    Put16(&image, root + 14, 1);
    Put32(&image, root + 16, kPeResourceIcon);
    Put32(&image, root + 20, 0x80000000u | idDir);
    // A directory counts named entries at offset 12 and numbered ones at 14, and the count must
    // match the kind of entries written next.
    Put16(&image, root + idDir + (nameUnits > 0 ? 12 : 14), ids);
    for (uint32_t i = 0; i < ids; ++i) {
        // The high bit marks an offset to a name instead of a number. Numbered identifiers run
        // from 1 to `ids`.
        Put32(&image, root + idDir + 16 + 8 * i, nameUnits > 0 ? 0x80000000u | name : i + 1);
        // Sharing one language directory keeps the tree small: 2 identifiers and 3 languages give
        // 6 paths to a single data entry.
        Put32(&image, root + idDir + 20 + 8 * i, 0x80000000u | langDir);
    }
    Put16(&image, root + langDir + 14, languages);
    for (uint32_t i = 0; i < languages; ++i) {
        Put32(&image, root + langDir + 16 + 8 * i, 1024 + i);
        Put32(&image, root + langDir + 20 + 8 * i, dataEntry);
    }
    Put32(&image, root + dataEntry, kSectionRva + kResourceOffsetInSection + data);
    Put32(&image, root + dataEntry + 4, dataSize);
    // A resource name is a 16-bit length followed by its units, with no terminator. An unnamed
    // tree keeps these two bytes as zero.
    Put16(&image, root + name, nameUnits);
    for (uint32_t i = 0; i < nameUnits; ++i) Put16(&image, root + name + 2 + 2 * i, 'n');
    for (uint32_t i = 0; i < dataSize; ++i) image[root + data + i] = static_cast<uint8_t>(i);
    // Only the size needs replacing, since the new tree starts where the placeholder did.
    Put32(&image, FixtureDirectoryOffset(2) + 4, data + dataSize);
    return image;
}
