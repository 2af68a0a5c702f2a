// The table a program image carries, read from its own section: a sound one row for row, and
// each way a section can be wrong refused with one line, before any of its names could be used
// (unpack writes files by them).
#include "package/carried_table.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "package/package_folder.h"
#include "payload/payload_table.h"
#include "pe/pe_image.h"
#include "support/host/case_names.h"
#include "support/host/pe_builder.h"

namespace {

// Reads the table that `bytes`, a fixture image, carries. Returns the refusal, or "" with
// *table set.
std::string ReadTable(const std::vector<uint8_t>& bytes, OwnedTable* table) {
    // The headers are parsed first because ReadCarriedTable finds its section through `image`.
    // Either step's error is returned as it is, so a test can compare one string whichever step
    // refused.
    PeImage image;
    std::string error;
    if (!ReadPeHeaders(bytes.data(), bytes.size(), bytes.size(), &image, &error)) return error;
    if (!ReadCarriedTable("program.exe", bytes.data(), bytes.size(), image, table, &error)) {
        return error;
    }
    return "";
}

// The file offset of the fixture's table section.
size_t TableOffset(const std::vector<uint8_t>& bytes) {
    // Looks the section up by name in the parsed headers, so the damage cases need no fixed
    // offset. When the section is missing, the test is marked as failed and 0 is returned only to
    // give the caller a value.
    PeImage image;
    std::string error;
    EXPECT_TRUE(ReadPeHeaders(bytes.data(), bytes.size(), bytes.size(), &image, &error)) << error;
    for (const PeSection& section : image.sections) {
        if (section.name == PAYLOAD_TABLE_SECTION) return section.rawOffset;
    }
    ADD_FAILURE() << "no table section";
    return 0;
}

TEST(CarriedTable, IsReadRowForRow) {
    FixtureImageOptions options;
    // Sizes and spellings vary on purpose: an empty file, a name with a space and a lock file in
    // mixed letter case must all come back unchanged.
    options.carriedTable = {
        {0, "setup.exe"}, {3145728, "Data1.cab"}, {7, "read me.txt"}, {8192, "_IsDel.exe"}};
    OwnedTable table;
    ASSERT_EQ(ReadTable(BuildFixtureImage(options), &table), "");
    ASSERT_EQ(table.rows.size(), 4u);
    for (size_t i = 0; i < table.rows.size(); ++i) {
        EXPECT_EQ(table.rows[i].size, options.carriedTable[i].size) << i;
        EXPECT_STREQ(table.rows[i].name, options.carriedTable[i].name) << i;
    }
}

// The record's slot is found by the table's header alone, right after the rows; a launcher whose
// section ends with its rows has none.
TEST(CarriedTable, TheRecordSlotFollowsTheRows) {
    FixtureImageOptions options;
    options.carriedTable = {{10, "setup.exe"}, {20, "_ISDEL.EXE"}};
    ProgramPart program;
    program.bytes = BuildFixtureImage(options);
    std::string error;
    ASSERT_TRUE(ReadPeHeaders(program.bytes.data(), program.bytes.size(), program.bytes.size(),
                              &program.pe, &error))
        << error;
    uint64_t slot = 0;
    ASSERT_EQ(FindRecordSlot("program.exe", program, &slot, &error), RecordSlot::kFound) << error;
    EXPECT_EQ(slot, FixtureRecordOffset(options));

    options.recordSlot = false;
    program.bytes = BuildFixtureImage(options);
    ASSERT_TRUE(ReadPeHeaders(program.bytes.data(), program.bytes.size(), program.bytes.size(),
                              &program.pe, &error))
        << error;
    EXPECT_EQ(FindRecordSlot("program.exe", program, &slot, &error), RecordSlot::kNoRoom);
    EXPECT_EQ(error,
              "program.exe: package table (section .pkgtab): no room for the program image record "
              "after its 2 rows");
}

TEST(CarriedTable, TheFirstDifferentRowIsNamedOnBothSides) {
    OwnedTable folder;
    folder.rows.assign(kPayloadFiles, kPayloadFiles + kPayloadFileCount);
    // Rows are counted from 0, so this changes the third one. Only the size differs, and the
    // message still gives name and size for both sides.
    folder.rows[2].size = 601234;
    EXPECT_EQ(CarriedTableDifference(kBuiltInTable, folder.View(), "the folder's table"),
              "the program image carries another package table: row 2 is data1.cab of 547865 "
              "bytes, the folder's table has data1.cab of 601234 bytes");
    // Three rows remain, 0 to 2, and row 2 gets its built-in value back. The first difference is
    // then row 3, which the shorter table lacks, so the message has to say so instead of quoting a
    // row.
    folder.rows.resize(3);
    folder.rows[2] = kPayloadFiles[2];
    EXPECT_EQ(CarriedTableDifference(kBuiltInTable, folder.View(), "T"),
              "the program image carries another package table: row 3 is LANG.DAT of 4557 "
              "bytes, T has no row 3");
    // With all rows equal again the result is the empty string, which means no difference.
    folder.rows.assign(kPayloadFiles, kPayloadFiles + kPayloadFileCount);
    EXPECT_EQ(CarriedTableDifference(kBuiltInTable, folder.View(), "T"), "");
}

// One way the table section can be wrong: what to change in a sound one (its bytes, from the
// section's start), and the refusal.
struct DamageCase {
    const char* name;
    // Gets the whole image and the file offset of its table section. A case may patch bytes in
    // place or, as NoTableSection does, replace the image altogether.
    std::function<void(std::vector<uint8_t>* bytes, size_t table)> damage;
    const char* expected;
};

const DamageCase kDamages[] = {
    {"NoTableSection", [](std::vector<uint8_t>* bytes, size_t) { *bytes = BuildFixtureImage(); },
     "program.exe: the program image carries no package table (no section .pkgtab): it is not a "
     "launcher of this system, nor an image packed with one"},
    {"AnotherTag", [](std::vector<uint8_t>* bytes, size_t at) { (*bytes)[at + 7] = 'X'; },
     "program.exe: package table (section .pkgtab): expected the tag PKGTABLE at its start"},
    {"RowsOfAnotherSize",
     [](std::vector<uint8_t>* bytes, size_t at) { Put32(bytes, at + kTableRowSizeOffset, 256); },
     "program.exe: package table (section .pkgtab): rows of 256 bytes, expected 260"},
    {"MoreRowsThanTheSectionHolds",
     [](std::vector<uint8_t>* bytes, size_t at) {
         Put32(bytes, at + kTableRowCountOffset, 0x01000000);
     },
     "program.exe: package table (section .pkgtab): 16777216 rows do not fit in its 580 bytes"},
    {"NameWithoutTerminator",
     [](std::vector<uint8_t>* bytes, size_t at) {
         memset(bytes->data() + at + kTableRowsOffset + kTableRowNameOffset, 'n', 256);
     },
     "program.exe: package table (section .pkgtab) row 0: the name field is not a zero-terminated "
     "name with zeros after it"},
    {"BytesAfterTheTerminator",
     [](std::vector<uint8_t>* bytes, size_t at) {
         (*bytes)[at + kTableRowsOffset + kTableRowBytes + kTableRowNameOffset + 200] = 'x';
     },
     "program.exe: package table (section .pkgtab) row 1: the name field is not a zero-terminated "
     "name with zeros after it"},
    // Unpack would write this file outside its folder.
    {"NameThatLeavesTheFolder",
     [](std::vector<uint8_t>* bytes, size_t at) {
         memcpy(bytes->data() + at + kTableRowsOffset + kTableRowNameOffset, "../x", 4);
     },
     "program.exe: package table (section .pkgtab) row 0: the name holds '/'"},
    {"NoLockFile",
     [](std::vector<uint8_t>* bytes, size_t at) {
         memcpy(bytes->data() + at + kTableRowsOffset + kTableRowBytes + kTableRowNameOffset,
                "_ISDEL.EXF", 10);
     },
     "program.exe: package table (section .pkgtab): no _ISDEL.EXE (in any letter case)"},
};

class CarriedTableDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(CarriedTableDamage, IsRefusedWithOneLine) {
    FixtureImageOptions options;
    // The smallest table that passes: both required names, setup.exe in row 0 and _ISDEL.EXE in
    // row 1. The damage cases rely on this order.
    options.carriedTable = {{10, "setup.exe"}, {20, "_ISDEL.EXE"}};
    std::vector<uint8_t> bytes = BuildFixtureImage(options);
    // The offset is worked out before the damage runs, while the section can still be found.
    GetParam().damage(&bytes, TableOffset(bytes));
    OwnedTable table;
    std::string error = ReadTable(bytes, &table);
    // Compares only as many characters as the case gives, so a case may quote just the start of a
    // longer refusal. The check for a line feed below covers the whole text.
    EXPECT_EQ(error.substr(0, strlen(GetParam().expected)), GetParam().expected);
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_NAMED_CASES(Damages, CarriedTableDamage, DamageCase, testing::ValuesIn(kDamages));

}  // namespace
