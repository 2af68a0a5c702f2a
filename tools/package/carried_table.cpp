#include "package/carried_table.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "package/table_rules.h"
#include "pe/byte_view.h"

namespace {

// The table section: a PayloadTableHeader (the tag, the row count and the row size), then the
// rows as PayloadEntry lays them out (the size, then the name field).
namespace table_header {
const uint64_t kTag = kTableTagOffset;
const uint64_t kRowCount = kTableRowCountOffset;
const uint64_t kRowSize = kTableRowSizeOffset;
const uint64_t kSize = kTableRowsOffset;
}  // namespace table_header
namespace table_row {
const uint64_t kFileSize = 0;
const uint64_t kName = kTableRowNameOffset;
const uint64_t kSize = kTableRowBytes;
}  // namespace table_row

// Finds the one section of the table. Returns false with *error set when the program image has
// none or two; `where` names the table in messages, `path` the image.
bool FindTableSection(const std::string& path, const std::string& where, const PeImage& image,
                      const PeSection** section, std::string* error) {
    *section = nullptr;
    for (const PeSection& candidate : image.sections) {
        if (candidate.name != PAYLOAD_TABLE_SECTION) continue;
        if (*section != nullptr) {
            *error = where + ": the program image has two sections of that name";
            return false;
        }
        *section = &candidate;
    }
    if (*section == nullptr) {
        *error = path + ": the program image carries no package table (no section " +
                 PAYLOAD_TABLE_SECTION +
                 "): it is not a launcher of this system, nor an image packed with one";
        return false;
    }
    return true;
}

// Sets *bytes to the section's table bytes: those both in the file and in the loaded section,
// which must lie in data[0, size). Returns false with *error set when they do not.
bool TableBytes(const std::string& where, const uint8_t* data, size_t size,
                const PeSection& section, ByteView* bytes, std::string* error) {
    uint32_t loaded = section.virtualSize != 0 ? section.virtualSize : section.rawSize;
    uint64_t length = std::min(section.rawSize, loaded);
    if (!Holds(ByteView{data, size}, section.rawOffset, length)) {
        *error = where + ": the section's data lies outside the program image";
        return false;
    }
    *bytes = ByteView{data + section.rawOffset, static_cast<size_t>(length)};
    return true;
}

// Reads the table's header: the tag, rows of kTableRowBytes and a row count whose rows fit in
// the section. Returns false with *error set, or sets *rowCount.
bool ReadTableHeader(const std::string& where, const ByteView& bytes, uint32_t* rowCount,
                     std::string* error) {
    static const char kTag[kPayloadTableTagSize] = PAYLOAD_TABLE_TAG;
    uint32_t rowSize;
    if (!Holds(bytes, 0, table_header::kSize) ||
        memcmp(bytes.data + table_header::kTag, kTag, sizeof kTag) != 0) {
        *error = where + ": expected the tag PKGTABLE at its start";
        return false;
    }
    Read32(bytes, table_header::kRowCount, rowCount);
    Read32(bytes, table_header::kRowSize, &rowSize);
    if (rowSize != table_row::kSize) {
        *error = where + ": rows of " + std::to_string(rowSize) + " bytes, expected " +
                 std::to_string(table_row::kSize);
        return false;
    }
    if (*rowCount > (bytes.size - table_header::kSize) / table_row::kSize) {
        *error = where + ": " + std::to_string(*rowCount) + " rows do not fit in its " +
                 std::to_string(bytes.size) + " bytes";
        return false;
    }
    return true;
}

// Reads the `rowCount` rows after the header into *rows, with where each stands in *places.
// Returns false with *error set when a name field is not a zero-terminated name with zeros after
// it.
bool ReadTableRows(const std::string& where, const ByteView& bytes, uint32_t rowCount,
                   std::vector<PayloadEntry>* rows, std::vector<std::string>* places,
                   std::string* error) {
    rows->assign(rowCount, PayloadEntry());
    for (uint32_t i = 0; i < rowCount; ++i) {
        uint64_t row = table_header::kSize + uint64_t{i} * table_row::kSize;
        const char* name = reinterpret_cast<const char*>(bytes.data + row + table_row::kName);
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
        Read32(bytes, row + table_row::kFileSize, &(*rows)[i].size);
        memcpy((*rows)[i].name, name, kPayloadNameSize);
        places->push_back(place);
    }
    return true;
}

// Whether the program image has a section named PAYLOAD_TABLE_SECTION.
bool HasTableSection(const PeImage& image) {
    for (const PeSection& section : image.sections) {
        if (section.name == PAYLOAD_TABLE_SECTION) return true;
    }
    return false;
}

}  // namespace

RecordSlot FindRecordSlot(const std::string& path, const ProgramPart& program, uint64_t* slot,
                          std::string* error) {
    const std::string where = path + ": package table (section " PAYLOAD_TABLE_SECTION ")";
    const PeSection* section;
    ByteView bytes;
    uint32_t rowCount;
    if (!FindTableSection(path, where, program.pe, &section, error) ||
        !TableBytes(where, program.bytes.data(), program.bytes.size(), *section, &bytes, error) ||
        !ReadTableHeader(where, bytes, &rowCount, error)) {
        return RecordSlot::kNoTable;
    }
    uint64_t after = table_header::kSize + uint64_t{rowCount} * table_row::kSize;
    if (!Holds(bytes, after, kRecordBytes)) {
        *error = where + ": no room for the program image record after its " +
                 std::to_string(rowCount) + " rows";
        return RecordSlot::kNoRoom;
    }
    *slot = section->rawOffset + after;
    return RecordSlot::kFound;
}

bool ReadCarriedTable(const std::string& path, const uint8_t* data, size_t size,
                      const PeImage& image, OwnedTable* table, std::string* error) {
    const std::string where = path + ": package table (section " PAYLOAD_TABLE_SECTION ")";
    const PeSection* section;
    ByteView bytes;
    uint32_t rowCount;
    std::vector<PayloadEntry> rows;
    std::vector<std::string> places;
    if (!FindTableSection(path, where, image, &section, error) ||
        !TableBytes(where, data, size, *section, &bytes, error) ||
        !ReadTableHeader(where, bytes, &rowCount, error) ||
        !ReadTableRows(where, bytes, rowCount, &rows, &places, error) ||
        !CheckTableRules(rows, places, where, error)) {
        return false;
    }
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

TableChoice ChooseTable(const ProgramPart& program, const std::string& path,
                        const PackageTable* expected, const std::string& expectedName,
                        OwnedTable* table, std::string* error) {
    if (!ReadCarriedTable(path, program.bytes.data(), program.bytes.size(), program.pe, table,
                          error)) {
        return HasTableSection(program.pe) ? TableChoice::kUnsound : TableChoice::kNoSection;
    }
    if (expected != nullptr) {
        *error = CarriedTableDifference(table->View(), *expected, expectedName);
        if (!error->empty()) return TableChoice::kAnother;
    }
    return TableChoice::kCarried;
}
