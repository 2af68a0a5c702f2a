// The package table a test program is linked with is the table file it was generated from, row
// for row, and its lock row is the row the installer's lock file has by name. Every program of
// the behaviours that follow the table carries this check for its own table (TABLE_FILE).
#include <gtest/gtest.h>
#include <strings.h>

#include <fstream>
#include <string>
#include <vector>

#include "payload/payload_table.h"
#include "support/package/package_data.h"

namespace {

// The rows of the table file at `path`, read as its format says: "size name" a line, blank
// lines and lines starting with '#' skipped; "size name" strings in file order.
std::vector<std::string> TableFileRows(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> rows;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        rows.push_back(line);
    }
    return rows;
}

TEST(LinkedTable, IsTheTableFileRowForRow) {
    std::vector<std::string> expected = TableFileRows(TABLE_FILE);
    ASSERT_FALSE(expected.empty()) << TABLE_FILE;
    std::vector<std::string> linked;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        linked.push_back(std::to_string(kPayloadFiles[row].size) + " " + kPayloadFiles[row].name);
    }
    EXPECT_EQ(linked, expected);
}

TEST(LinkedTable, LockRowIsTheRowOfTheLockFile) {
    int row = LockFileRow(kPayloadFiles, kPayloadFileCount);
    ASSERT_GE(row, 0);
    EXPECT_EQ(kInstallerLockRow, row);
    EXPECT_GE(InstallerRow(kPayloadFiles, kPayloadFileCount), 0) << "no setup.exe row";
}

}  // namespace
