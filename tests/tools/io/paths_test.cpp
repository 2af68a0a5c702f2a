// Splitting and joining the paths users give.
#include "io/paths.h"

#include <gtest/gtest.h>

namespace {

// The last slash decides: "out/" gives "out", not its parent. Without a slash the folder is ".",
// and "/image.exe" keeps its slash, since an empty result would not name the root.
TEST(Paths, FolderOfNamesTheFolderThatHoldsAPath) {
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {
        {"image.exe", "."},         {"out/image.exe", "out"}, {"a/b/image.exe", "a/b"},
        {"/image.exe", "/"},        {"out/", "out"},          {"./image.exe", "."},
        {"../x/image.exe", "../x"},
    };
    for (const Case& c : cases) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

TEST(Paths, JoinPathPutsOneSlashBetween) {
    EXPECT_EQ(JoinPath("pkg", "SETUP.EXE"), "pkg/SETUP.EXE");
    EXPECT_EQ(JoinPath("pkg/", "SETUP.EXE"), "pkg/SETUP.EXE");
    // A slash after an empty folder would turn the relative name into an absolute path.
    EXPECT_EQ(JoinPath("", "SETUP.EXE"), "SETUP.EXE");
}

}  // namespace
