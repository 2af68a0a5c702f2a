// The built-in package table's own numbers: its fifteen rows, where each file begins in the
// inflated payload, the total and the lock file's row. Only the programs linked with the
// built-in table carry these; the other tests follow whichever table they are linked with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/payload_table.h"
#include "support/expected/expected_layout.h"
#include "support/package/package_data.h"

namespace {

TEST(BuiltInTable, HasItsFifteenRowsInPayloadOrder) {
    const std::vector<std::string> expected = {
        "59904 SETUP.EXE",  "106 DATA.TAG",     "547865 data1.cab",    "4557 LANG.DAT",
        "353 layout.bin",   "417 OS.DAT",       "1270 setup.bmp",      "30 SETUP.INI",
        "49 SETUP.lid",     "56488 setup.ins",  "300178 _INST32I.EX_", "8192 _ISDEL.EXE",
        "11264 _SETUP.DLL", "186233 _sys1.cab", "45288 _user1.cab"};
    std::vector<std::string> rows;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        rows.push_back(std::to_string(kPayloadFiles[row].size) + " " + kPayloadFiles[row].name);
    }
    EXPECT_EQ(rows, expected);
}

TEST(BuiltInTable, FilesBeginAtTheirOffsetsAndTotal1222194Bytes) {
    const std::vector<uint32_t> expected = {0,      59904,  60010,  607875, 612432,
                                            612785, 613202, 614472, 614502, 614551,
                                            671039, 971217, 979409, 990673, 1176906};
    std::vector<uint32_t> offsets;
    for (int row = 0; row < kPayloadFileCount; ++row)
        offsets.push_back(RowOffset(kPayloadFiles, row));
    EXPECT_EQ(offsets, expected);
    EXPECT_EQ(RowOffset(kPayloadFiles, kPayloadFileCount), 1222194u);
}

TEST(BuiltInTable, LockFileIsRow11) {
    EXPECT_EQ(kInstallerLockRow, kExpectedLockFileRow);
    EXPECT_STREQ(kPayloadFiles[kInstallerLockRow].name, kExpectedLockFileName);
    EXPECT_EQ(TestLockFilePath(), std::string(kTestWorkDir) + "\\" + kExpectedLockFileName);
}

}  // namespace
