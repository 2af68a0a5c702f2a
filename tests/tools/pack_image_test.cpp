// The atomic output on its own: a file that shows nothing in its folder until it is committed.
#include <gtest/gtest.h>

#include "atomic_output.h"
#include "tool_fixtures.h"

namespace {

TEST(AtomicFile, ShowsNothingInTheFolderUntilCommittedWhenTheFileSystemAllows) {
    TempFolder temp;
    std::string path = temp / "image.exe", error;
    AtomicFile unnamed;
    ASSERT_TRUE(unnamed.Open(path, &error)) << error;
    ASSERT_TRUE(unnamed.Write("new", 3, &error)) << error;
    if (!unnamed.unnamed()) GTEST_SKIP() << temp.path() << " has no unnamed files (O_TMPFILE)";
    EXPECT_TRUE(ListNames(temp.path()).empty());
    ASSERT_TRUE(unnamed.Commit(&error)) << error;
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'n', 'e', 'w'}));

    // The named kind, as on a file system without unnamed files: a name that says what it is,
    // gone again when the output is discarded.
    AtomicFile named(TemporaryKind::kNamed);
    ASSERT_TRUE(named.Open(path, &error)) << error;
    std::vector<std::string> names = ListNames(temp.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].rfind("image.exe.pack_image-partial-", 0), 0u) << names[1];
    named.Discard();
    EXPECT_EQ(ListNames(temp.path()), std::vector<std::string>{"image.exe"});
}

}  // namespace
