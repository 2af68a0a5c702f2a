/*
 * Checks that formatted text and its terminator stay within the given capacity, that the result
 * tells whether the whole text fitted, and that extreme integers print correctly.
 */
#include "payload/bounded_format.h"

#include <gtest/gtest.h>

#include <string>

#include "support/host/case_names.h"

namespace {

struct FormatCase {
    const char* name;
    size_t capacity;
    std::string expected;
    int expectedFits;
};

class CapacityTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CapacityTest, FormatsAndCutsAtCapacity) {
    const FormatCase& c = GetParam();
    char buffer[80];
    // The filler exposes a write at buffer[capacity], so each case's capacity must stay below 80.
    memset(buffer, 'x', sizeof buffer);
    int fits = BoundedFormat(buffer, c.capacity, "%s\\%s (%d:%d) %u%%", "C:\\WIN", "SETUP.EXE", 1,
                             -50, 4294967295u);
    EXPECT_EQ(c.expected, std::string(buffer));
    EXPECT_EQ(c.expectedFits, fits);
    EXPECT_EQ('x', buffer[c.capacity]) << "expected nothing past the capacity";
}

// The full text has 36 characters: 37 bytes hold it with its terminator, and 36 lose the final
// percent sign.
INSTANTIATE_NAMED_CASES(
    BoundedFormat, CapacityTest, FormatCase,
    ::testing::Values(FormatCase{"Roomy", 64, "C:\\WIN\\SETUP.EXE (1:-50) 4294967295%", 1},
                      FormatCase{"ExactFit", 37, "C:\\WIN\\SETUP.EXE (1:-50) 4294967295%", 1},
                      FormatCase{"OneShort", 36, "C:\\WIN\\SETUP.EXE (1:-50) 4294967295", 0},
                      FormatCase{"CutInsideAString", 5, "C:\\W", 0},
                      FormatCase{"OnlyTheTerminator", 1, "", 0}));

TEST(BoundedFormat, IntegerEdges) {
    char buffer[32];
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int.
    BoundedFormat(buffer, sizeof buffer, "%d %d %d %u", 0, -2147483647 - 1, 2147483647, 0u);
    EXPECT_STREQ("0 -2147483648 2147483647 0", buffer);
}

}  // namespace
