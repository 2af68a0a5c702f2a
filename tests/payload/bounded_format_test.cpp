#include "payload/bounded_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FormatCase {
    const char* name;
    size_t capacity;
    std::string expected;
    int expectedFits;
};

TEST(BoundedFormat, FormatsAndCutsAtCapacity) {
    const char* format = "%s\\%s (%d:%d) %u%%";
    const FormatCase cases[] = {
        {"roomy", 64, "C:\\WIN\\SETUP.EXE (1:-50) 4294967295%", 1},
        {"exact fit", 37, "C:\\WIN\\SETUP.EXE (1:-50) 4294967295%", 1},
        {"one short", 36, "C:\\WIN\\SETUP.EXE (1:-50) 4294967295", 0},
        {"cut inside a string", 5, "C:\\W", 0},
        {"only the terminator", 1, "", 0},
    };
    for (const FormatCase& c : cases) {
        char buffer[80];
        memset(buffer, 'x', sizeof buffer);
        int fits =
            BoundedFormat(buffer, c.capacity, format, "C:\\WIN", "SETUP.EXE", 1, -50, 4294967295u);
        EXPECT_EQ(c.expected, std::string(buffer)) << c.name;
        EXPECT_EQ(c.expectedFits, fits) << c.name;
        EXPECT_EQ('x', buffer[c.capacity]) << c.name << ": expected nothing past the capacity";
    }
}

TEST(BoundedFormat, IntegerEdges) {
    char buffer[32];
    BoundedFormat(buffer, sizeof buffer, "%d %d %d %u", 0, -2147483647 - 1, 2147483647, 0u);
    EXPECT_STREQ("0 -2147483648 2147483647 0", buffer);
}

}  // namespace
