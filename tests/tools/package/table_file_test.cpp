// Table files: the rows or the one-line refusal of each, the name lengths at their edge, a table
// file written out reading back as the same table, and the size limit of a table file.
#include "package/table_file.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "row_texts.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"

namespace {

// One table file and what reading it must give: the rows, or the one-line refusal.
struct TableFileCase {
    const char* name;
    const char* text;
    const char* expected;  // rows joined by "|", or the refusal
};

const TableFileCase kTableFiles[] = {
    {"RowsCommentsAndBlankLines", "# a table\n\n1 setup.exe\n   \n#x\n0 read me.txt\n2 _ISDEL.EXE",
     "1 setup.exe|0 read me.txt|2 _ISDEL.EXE"},
    {"LargestSize", "4294967295 setup.exe\n1 _ISDEL.EXE\n",
     "T: the files total 4294967296 bytes, more than 2146746516"},
    {"EmptyName", "1 setup.exe\n1 _ISDEL.EXE\n5 \n", "T:3: the name is empty"},
    {"SizeOf4GiB", "4294967296 setup.exe\n",
     "T:1: \"setup.exe\": 4294967296 bytes: a package file must be under 4 GiB"},
    {"SizeOfManyDigits", "123456789012345678901234567890 setup.exe\n",
     "T:1: \"setup.exe\": 123456789012345678901234567890 bytes: a package file must be under 4 "
     "GiB"},
    {"LeadingZero", "07 setup.exe\n",
     "T:1: expected the size in bytes (decimal, no leading zeros), one space and the file name"},
    {"NoName", "1 setup.exe\n7\n", "T:2: expected the size in bytes"},
    {"TabForTheSpace", "1\tsetup.exe\n", "T:1: expected the size in bytes"},
    {"IndentedRow", " 1 setup.exe\n", "T:1: expected the size in bytes"},
    {"WindowsLineEnds", "1 setup.exe\r\n1 _ISDEL.EXE\r\n",
     "T:1: the line ends in a carriage return; save the file with plain line feeds"},
    {"DeviceName", "1 setup.exe\n1 _ISDEL.EXE\n1 PRN.dat\n",
     "T:3: the name is the Windows device name PRN"},
    {"NamesDifferingOnlyByCase", "1 setup.exe\n1 _ISDEL.EXE\n1 Setup.EXE\n",
     "T:1: \"setup.exe\" and T:3: \"Setup.EXE\": the names differ only by letter case"},
    {"NoRows", "# nothing\n", "T: no setup.exe (in any letter case)"},
};

class TableFileReading : public testing::TestWithParam<TableFileCase> {};

TEST_P(TableFileReading, GivesTheRowsOrNamesTheLine) {
    OwnedTable table;
    std::string error, got;
    if (ParseTableFile(GetParam().text, "T", &table, &error)) {
        for (const std::string& row : RowTexts(table.View())) got += (got.empty() ? "" : "|") + row;
    } else {
        got = error.substr(0, strlen(GetParam().expected));
    }
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_NAMED_CASES(Files, TableFileReading, TableFileCase, testing::ValuesIn(kTableFiles));

TEST(TableFile, ANameOf255BytesFitsAndOneOf256DoesNot) {
    for (size_t length : {255u, 256u}) {
        std::string text = "1 setup.exe\n1 _ISDEL.EXE\n9 " + std::string(length, 'n') + "\n";
        OwnedTable table;
        std::string error;
        EXPECT_EQ(ParseTableFile(text, "T", &table, &error), length == 255) << error;
        if (length == 255) {
            ASSERT_EQ(table.rows.size(), 3u);
            EXPECT_EQ(table.rows[2].name, std::string(255, 'n'));
        } else {
            EXPECT_EQ(error,
                      "T:3: the name is 256 bytes long; a row holds at most 255 (its name "
                      "field is 256 bytes with the terminator)");
        }
    }
}

TEST(TableFile, WrittenOutItReadsBackAsTheSameTable) {
    OwnedTable table;
    table.rows = {{0, "setup.exe"}, {3145728, "Data1.cab"}, {7, "read me.txt"}, {1, "_isdel.exe"}};
    OwnedTable back;
    std::string error;
    ASSERT_TRUE(ParseTableFile(FormatTableFile(table.View()), "T", &back, &error)) << error;
    EXPECT_EQ(RowTexts(back.View()), RowTexts(table.View()));
}

TEST(TableFile, RowsFarBeyondWhatALauncherCouldHoldAreRefused) {
    std::string text = "1 setup.exe\n1 _ISDEL.EXE\n";
    for (int row = 2; row <= kTableRowLimit; ++row) text += "0 f" + std::to_string(row) + "\n";
    OwnedTable table;
    std::string error;
    EXPECT_FALSE(ParseTableFile(text, "T", &table, &error));
    EXPECT_EQ(error,
              "T:" + std::to_string(kTableRowLimit + 1) +
                  ": more than 4096 rows; a launcher of 81920 bytes has room for fewer than a "
                  "tenth of them at 260 bytes a row");
}

TEST(TableFile, ATableFileOverItsLimitIsRefusedUnread) {
    TempFolder temp;
    WriteFileBytes(temp / "huge.txt", std::vector<uint8_t>(kTableFileSizeLimit + 1, '#'));
    OwnedTable table;
    std::string error;
    EXPECT_FALSE(ReadTableFile(temp / "huge.txt", &table, &error));
    EXPECT_EQ(error, temp / "huge.txt" +
                         ": size: expected a table file of at most 1048576 bytes, got 1048577");
}

}  // namespace
