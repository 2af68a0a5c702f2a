// Table files: the rows or the one-line refusal of each, the name lengths at their edge, a table
// file written out reading back as the same table, and the size limit of a table file.
#include "package/table_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "row_texts.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"

namespace {

// One table file and what reading it must give: the rows, or the one-line refusal
// ("FILE:LINE: what is wrong; what to write instead" where a line is at fault).
struct TableFileCase {
    const char* name;
    // Passed to the parser as a string, so no file is needed on disk and line numbers count from
    // the start of this text.
    const char* text;
    const char* expected;  // rows joined by "|", or the whole refusal
};

const TableFileCase kTableFiles[] = {
    {"RowsCommentsAndBlankLines", "# a table\n\n1 setup.exe\n   \n#x\n0 read me.txt\n2 _ISDEL.EXE",
     "1 setup.exe|0 read me.txt|2 _ISDEL.EXE"},
    {"LargestSize", "4294967295 setup.exe\n1 _ISDEL.EXE\n",
     "T: the files total 4294967296 bytes, more than 2146746516: the package image must stay "
     "under 2 GiB (2147483648 bytes), since the launcher's C runtime counts stream positions in "
     "signed 32 bits"},
    {"EmptyName", "1 setup.exe\n1 _ISDEL.EXE\n5 \n", "T:3: the name is empty"},
    {"SizeOf4GiB", "4294967296 setup.exe\n",
     "T:1: \"setup.exe\": 4294967296 bytes: a package file must be under 4 GiB (4294967296 "
     "bytes), a row's size has 32 bits"},
    {"SizeOfManyDigits", "123456789012345678901234567890 setup.exe\n",
     "T:1: \"setup.exe\": 123456789012345678901234567890 bytes: a package file must be under 4 "
     "GiB (4294967296 bytes), a row's size has 32 bits"},
    {"LeadingZero", "07 setup.exe\n",
     "T:1: expected the size in bytes (decimal, no leading zeros), one space and the file name"},
    {"NoName", "1 setup.exe\n7\n",
     "T:2: expected the size in bytes (decimal, no leading zeros), one space and the file name"},
    {"WindowsLineEnds", "1 setup.exe\r\n1 _ISDEL.EXE\r\n",
     "T:1: the line ends in a carriage return; save the file with plain line feeds"},
    {"DeviceName", "1 setup.exe\n1 _ISDEL.EXE\n1 PRN.dat\n",
     "T:3: the name is the Windows device name PRN (reserved with or without an extension)"},
    // What a text editor hides: each names its line, what is wrong and what to write instead.
    {"TwoSpaces", "1 setup.exe\n5000  _ISDEL.EXE\n",
     "T:2: two spaces between the size and the name; write one space (a name does not start "
     "with a space)"},
    {"TwoSpacesOnAnyRow", "1 setup.exe\n1 _ISDEL.EXE\n3  read me.txt\n",
     "T:3: two spaces between the size and the name; write one space (a name does not start "
     "with a space)"},
    {"TabForTheSpace", "1\tsetup.exe\n",
     "T:1: a tab between the size and the name; write one space"},
    {"IndentedRow", "1 setup.exe\n 1 _ISDEL.EXE\n",
     "T:2: the line starts with a space; write the size at the start of the line"},
    {"SpaceAfterTheName", "1 setup.exe \n1 _ISDEL.EXE\n",
     "T:1: the name \"setup.exe\" is followed by a space, which Windows drops from file names; end "
     "the line with the name"},
    {"CommentAfterTheRow", "1 setup.exe\n5000 _ISDEL.EXE # lock file\n",
     "T:2: a comment after the row (# lock file); write it on a line of its own that starts with "
     "#"},
    {"ByteOrderMark", "\xEF\xBB\xBF# table\n1 setup.exe\n1 _ISDEL.EXE\n",
     "T:1: the file starts with a UTF-8 byte-order mark; save it without one, as plain ASCII"},
    {"RowRepeated", "1 setup.exe\n1 _ISDEL.EXE\n3 read me.txt\n# notes\n\n\n3 read me.txt\n",
     "T:7: line 7 repeats line 3; delete one of them"},
    {"NameRepeatedWithAnotherSize", "40000 setup.exe\n1 _ISDEL.EXE\n9 setup.exe\n",
     "T:3: \"setup.exe\" again, of 9 bytes (line 1 has it with 40000 bytes); a table lists each "
     "file once: delete the wrong row"},
    {"NamesDifferingOnlyByCase", "1 setup.exe\n1 _ISDEL.EXE\n1 Setup.EXE\n",
     "T:3: \"Setup.EXE\" and \"setup.exe\" of line 1 differ only by letter case, and name one file "
     "on Windows; keep one of the two rows"},
    {"NoRows", "# nothing\n\n",
     "T:3: no rows, only comments and blank lines; write a row per "
     "package file: the size in bytes, one space, the file name"},
    {"EmptyFile", "",
     "T:1: the file is empty; write a row per package file: the size in bytes, one space, the "
     "file name"},
    {"NoInstaller", "1 _ISDEL.EXE\n",
     "T: no setup.exe (in any letter case): the launcher starts the installer by that name"},
};

// Takes one table file per test, so a failure points to a single case and the others still run.
class TableFileReading : public testing::TestWithParam<TableFileCase> {};

TEST_P(TableFileReading, GivesTheRowsOrNamesTheLine) {
    OwnedTable table;
    std::string error, got;
    // Rows and refusal end up in the same string, so one comparison covers both outcomes: a file
    // accepted by mistake shows its rows where the refusal was expected. The "T" is the file name
    // that the refusals begin with.
    if (ParseTableFile(GetParam().text, "T", &table, &error)) {
        // The separator goes before each row except the first, which gives "1 setup.exe|0 read
        // me.txt" with no bar at either end.
        for (const std::string& row : RowTexts(table.View())) got += (got.empty() ? "" : "|") + row;
    } else {
        got = error;
    }
    // The whole text must match, unlike in the folder tests, which compare a beginning. A change
    // in the wording of a refusal therefore has to be repeated in the table above.
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_NAMED_CASES(Files, TableFileReading, TableFileCase, testing::ValuesIn(kTableFiles));

TEST(TableFile, ANameOf255BytesFitsAndOneOf256DoesNot) {
    // The two lengths lie on either side of the limit: 255 bytes and the terminator fill the
    // 256-byte name field exactly, and one more byte leaves no room for the terminator.
    for (size_t length : {255u, 256u}) {
        std::string text = "1 setup.exe\n1 _ISDEL.EXE\n9 " + std::string(length, 'n') + "\n";
        OwnedTable table;
        std::string error;
        EXPECT_EQ(ParseTableFile(text, "T", &table, &error), length == 255) << error;
        if (length == 255) {
            ASSERT_EQ(table.rows.size(), 3u);
            // The stored name is read up to its zero, so this also shows that the terminator
            // directly follows the 255th byte.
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
    // Picks rows that a careless writer could spoil: a size of 0, a name with a space in it, and
    // required names in other letter case. The order is not sorted either, so a reordered table
    // would show.
    table.rows = {{0, "setup.exe"}, {3145728, "Data1.cab"}, {7, "read me.txt"}, {1, "_isdel.exe"}};
    OwnedTable back;
    std::string error;
    // Formats and parses in one step; the parser applies its usual rules, so the written text must
    // also be a table file that it accepts.
    ASSERT_TRUE(ParseTableFile(FormatTableFile(table.View()), "T", &back, &error)) << error;
    EXPECT_EQ(RowTexts(back.View()), RowTexts(table.View()));
}

TEST(TableFile, RowsFarBeyondWhatALauncherCouldHoldAreRefused) {
    std::string text = "1 setup.exe\n1 _ISDEL.EXE\n";
    // Adds kTableRowLimit - 1 rows to the two above, one more than allowed in total: with 4096
    // that is 2 + 4095 = 4097. The names all differ and the sizes are 0, so neither the rule on
    // repeated names nor the one on totals can refuse the file first.
    for (int row = 2; row <= kTableRowLimit; ++row) text += "0 f" + std::to_string(row) + "\n";
    OwnedTable table;
    std::string error;
    EXPECT_FALSE(ParseTableFile(text, "T", &table, &error));
    // The row over the limit stands on line kTableRowLimit + 1, as each row takes one line. The
    // message spells out 4096, so a new limit also needs a new text here. Its comparison holds:
    // 81920 / 260 gives 315 rows, and a tenth of 4096 is about 409.
    EXPECT_EQ(error,
              "T:" + std::to_string(kTableRowLimit + 1) +
                  ": more than 4096 rows; a launcher of 81920 bytes has room for fewer than a "
                  "tenth of them at 260 bytes a row");
}

TEST(TableFile, ATableFileOverItsLimitIsRefusedUnread) {
    TempFolder temp;
    // One byte over the limit, 1048577 in all. The content is a single long comment, which would
    // be refused for having no rows if it were parsed, so the message about the size shows which
    // check came first.
    WriteFileBytes(temp / "huge.txt", std::vector<uint8_t>(kTableFileSizeLimit + 1, '#'));
    OwnedTable table;
    std::string error;
    EXPECT_FALSE(ReadTableFile(temp / "huge.txt", &table, &error));
    // Here the refusal starts with the real path, since ReadTableFile is given a path and not a
    // separate name such as "T".
    EXPECT_EQ(error, temp / "huge.txt" +
                         ": size: expected a table file of at most 1048576 bytes, got 1048577");
}

}  // namespace
