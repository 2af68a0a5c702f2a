// Joining the paths users give.
#include "io/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, JoinPathPutsOneSlashBetween) {
    EXPECT_EQ(JoinPath("pkg", "SETUP.EXE"), "pkg/SETUP.EXE");
    EXPECT_EQ(JoinPath("pkg/", "SETUP.EXE"), "pkg/SETUP.EXE");
    // A slash after an empty folder would turn the relative name into an absolute path.
    EXPECT_EQ(JoinPath("", "SETUP.EXE"), "SETUP.EXE");
}

}  // namespace
