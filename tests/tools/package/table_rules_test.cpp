// The rules every table keeps, at the edge of the total a package image can hold.
#include "package/table_rules.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

TEST(TableLimits, TheTotalLimitIsTheLargestWhoseImageStaysUnder2GiB) {
    uint64_t limit = PackageTotalLimit();
    EXPECT_EQ(limit, 2146746516u);
    EXPECT_LT(kPayloadOffset + compressBound(limit), 1ull << 31);
    EXPECT_GE(kPayloadOffset + compressBound(limit + 1), 1ull << 31);
    // At the limit the table is accepted, one byte more is refused.
    for (uint64_t total : {limit, limit + 1}) {
        std::vector<PayloadEntry> rows = {
            {10, "setup.exe"}, {20, "_ISDEL.EXE"}, {static_cast<uint32_t>(total - 30), "big"}};
        std::string error;
        EXPECT_EQ(CheckTableRules(rows, {"a", "b", "c"}, "T", &error), total == limit) << error;
    }
}

}  // namespace
