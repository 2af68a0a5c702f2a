// Table files: the rows or the one-line refusal of each case of table_file_cases.h, the name
// lengths at their edge, a table file written out reading back as the same table, and the size
// limit of a table file.
#include "package/table_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "row_texts.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "table_file_cases.h"

namespace {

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
