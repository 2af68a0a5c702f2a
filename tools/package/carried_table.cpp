#include "package/carried_table.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "package/table_rules.h"

namespace {

uint32_t ReadLe32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

bool HasTableSection(const PeImage& image) {
    for (const PeSection& section : image.sections) {
        if (section.name == PAYLOAD_TABLE_SECTION) return true;
    }
    return false;
}

bool ReadCarriedTable(const std::string& path, const uint8_t* data, size_t size,
                      const PeImage& image, OwnedTable* table, std::string* error) {
    const std::string where = path + ": package table (section " PAYLOAD_TABLE_SECTION ")";
    const PeSection* section = nullptr;
    for (const PeSection& candidate : image.sections) {
        if (candidate.name != PAYLOAD_TABLE_SECTION) continue;
        if (section != nullptr) {
            *error = where + ": the program image has two sections of that name";
            return false;
        }
        section = &candidate;
    }
    if (section == nullptr) {
        *error = path + ": the program image carries no package table (no section " +
                 PAYLOAD_TABLE_SECTION + "); it is not a launcher of this system, or one built " +
                 "before launchers carried their table";
        return false;
    }
    // The table's bytes are those both in the file and in the loaded section.
    uint32_t loaded = section->virtualSize != 0 ? section->virtualSize : section->rawSize;
    uint64_t length = std::min(section->rawSize, loaded);
    if (section->rawOffset > size || length > size - section->rawOffset) {
        *error = where + ": the section's data lies outside the program image";
        return false;
    }
    const uint8_t* bytes = data + section->rawOffset;
    static const char kTag[kPayloadTableTagSize] = PAYLOAD_TABLE_TAG;
    if (length < kTableRowsOffset || memcmp(bytes + kTableTagOffset, kTag, sizeof kTag) != 0) {
        *error = where + ": expected the tag PKGTABLE at its start";
        return false;
    }
    uint32_t rowCount = ReadLe32(bytes + kTableRowCountOffset);
    uint32_t rowSize = ReadLe32(bytes + kTableRowSizeOffset);
    if (rowSize != kTableRowBytes) {
        *error = where + ": rows of " + std::to_string(rowSize) + " bytes, expected " +
                 std::to_string(kTableRowBytes);
        return false;
    }
    if (rowCount > (length - kTableRowsOffset) / kTableRowBytes) {
        *error = where + ": " + std::to_string(rowCount) + " rows do not fit in its " +
                 std::to_string(length) + " bytes";
        return false;
    }
    std::vector<PayloadEntry> rows(rowCount);
    std::vector<std::string> places;
    for (uint32_t i = 0; i < rowCount; ++i) {
        const uint8_t* row = bytes + kTableRowsOffset + i * kTableRowBytes;
        const char* name = reinterpret_cast<const char*>(row + kTableRowNameOffset);
        size_t nameLength = strnlen(name, kPayloadNameSize);
        std::string place = where + " row " + std::to_string(i);
        bool padded = nameLength < static_cast<size_t>(kPayloadNameSize);
        for (size_t j = nameLength; padded && j < static_cast<size_t>(kPayloadNameSize); ++j) {
            padded = name[j] == '\0';
        }
        if (!padded) {
            *error = place + ": the name field is not a zero-terminated name with zeros after it";
            return false;
        }
        rows[i].size = ReadLe32(row);
        memcpy(rows[i].name, name, kPayloadNameSize);
        places.push_back(place);
    }
    if (!CheckTableRules(rows, places, where, error)) return false;
    table->rows = rows;
    return true;
}

std::string CarriedTableDifference(const PackageTable& carried, const PackageTable& wanted,
                                   const std::string& wantedName) {
    int row = FirstDifferentRow(carried, wanted);
    if (row < 0) return "";
    std::string carriedRow = row < carried.count
                                 ? "row " + std::to_string(row) + " is " + DescribeRow(carried, row)
                                 : "it has no row " + std::to_string(row);
    std::string wantedRow = row < wanted.count ? wantedName + " has " + DescribeRow(wanted, row)
                                               : wantedName + " has no row " + std::to_string(row);
    return "the program image carries another package table: " + carriedRow + ", " + wantedRow;
}
