// Paths walked by descriptor: where a walk ends, the links it follows, the rule it asks, and the
// links of other accounts the rules of shared folders refuse, named by owner and reason.
#include "io/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "io/shared_folders.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "support/host/link_cases.h"

namespace {

// The folder "real" holding the file "file", in `temp`.
void MakeRealFile(const TempFolder& temp) {
    mkdir((temp / "real").c_str(), 0755);
    WriteFileBytes(temp / "real/file", Bytes("x"));
}

TEST(PathWalk, EndsAtTheEntryItsLinksLeadToWithItsFolderOpen) {
    TempFolder temp;
    MakeRealFile(temp);
    ASSERT_EQ(symlink("real", (temp / "folder-link").c_str()), 0);
    ASSERT_EQ(symlink("real/../real/file", (temp / "file-link").c_str()), 0);
    ASSERT_EQ(symlink((temp / "real").c_str(), (temp / "absolute").c_str()), 0);
    struct stat real, file;
    ASSERT_EQ(stat((temp / "real").c_str(), &real), 0);
    ASSERT_EQ(stat((temp / "real/file").c_str(), &file), 0);
    SharedFolderRule rule;
    struct Case {
        const char* path;
        const char* name;   // the last entry's name in its folder
        bool exists;        // whether it exists
        const char* shown;  // how messages name the path, after the folder
    } cases[] = {
        {"real/file", "file", true, "real/file"},
        {"folder-link/file", "file", true, "folder-link/file"},
        {"file-link", "file", true, "file-link -> TEMP/real/../real/file"},
        {"absolute/new", "new", false, "absolute/new"},
        {"real/./new", "new", false, "real/./new"},
        {"folder-link/..", "", true, "folder-link/.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WalkedPath walked;
        std::string error;
        ASSERT_TRUE(WalkPath(AT_FDCWD, "", temp / c.path, &rule, "cannot", &walked, &error))
            << error;
        EXPECT_EQ(walked.name, c.name);
        EXPECT_EQ(walked.entry.open(), c.exists && *c.name != 0);
        // ".." of a link's folder is the real folder's parent, as the kernel has it.
        struct stat expected = real;
        if (std::string(c.path) == "folder-link/..") {
            ASSERT_EQ(stat(temp.path().c_str(), &expected), 0);
        }
        EXPECT_TRUE(SameFile(walked.folder.status(), expected));
        if (walked.entry.open()) {
            EXPECT_TRUE(SameFile(walked.entry.status(), file));
        }
        std::string shown = c.shown;
        size_t at = shown.find("TEMP");
        if (at != std::string::npos) shown.replace(at, 4, temp.path());
        EXPECT_EQ(walked.shown, temp / shown);
    }
    // A file is no folder on the way; a missing folder on the way is missing.
    for (const char* path : {"real/file/..", "gone/new"}) {
        WalkedPath walked;
        std::string error;
        EXPECT_FALSE(WalkPath(AT_FDCWD, "", temp / path, &rule, "cannot", &walked, &error));
        EXPECT_EQ(error, temp / path + ": cannot: " +
                             (path[0] == 'r' ? "Not a directory" : "No such file or directory"));
    }
}

// Links to root's victim folder in a shared folder (sticky and writable by all), a folder of the
// second account's that is shared, a folder all may write without the sticky bit, one its group
// may write, and the second account's own folder, under the rules of shared folders.
const LinkCase kLinks[] = {
    {"OwnLinkInASharedFolder", "sticky", false, ""},
    {"AnotherAccountsLinkInASharedFolder", "sticky", true,
     "a link of user UID in the shared folder FOLDER (sticky and writable by all, owned by user "
     "0 (root)): only links of the running user, of the folder's owner or of root are followed "
     "there"},
    // The folder's owner may put a link there, but a link of another account leads only to what
    // that account owns, wherever it lies.
    {"TheSharedFolderOwnersLinkToRootsFolder", "theirs", true, "a link of user UID that leads "},
    {"AnotherAccountsLinkInItsOwnFolderToRootsFolder", "home", true,
     "a link of user UID that leads "},
    // Without the sticky bit, or writable by a group only, the same holds: anyone who may write
    // there may put a link there.
    {"AnotherAccountsLinkInAFolderWithoutTheStickyBit", "open", true,
     "a link of user UID in the shared folder FOLDER (writable by all, owned by user 0 (root))"},
    {"AnotherAccountsLinkInAFolderOfItsGroup", "team", true,
     "a link of user UID in the shared folder FOLDER (writable by its group, owned by user 0 "
     "(root))"},
    {"OwnLinkInAFolderWithoutTheStickyBit", "open", false, ""},
};

class LinkRule : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkRule, FollowsOrRefusesNamingTheLinkItsOwnerAndTheReason) {
    SharedFolderRule rule;
    ExpectLinkRule(GetParam(), &rule);
}

INSTANTIATE_NAMED_CASES(Links, LinkRule, LinkCase, testing::ValuesIn(kLinks));

// A rule that refuses the link named `refusedLink` and, when `refuseEnd` is set, every end, and
// keeps what the walk told it.
class ScriptedRule : public WalkRule {
  public:
    std::string refusedLink;
    bool refuseEnd = false;
    int starts = 0;
    std::vector<std::string> followed;  // "FOLDER: LINK" as the walk named them
    bool reached = false;               // what the walk said of its end

    void Start() override {
        ++starts;
        followed.clear();
    }
    std::string Follow(const MetLink& link) override {
        followed.push_back(link.folderShown + ": " + link.shown);
        return !refusedLink.empty() && link.shown.find(refusedLink) == 0 ? "refused by the rule"
                                                                         : "";
    }
    EndRefusal End(const struct stat& end, bool reachedEnd) override {
        reached = reachedEnd && S_ISREG(end.st_mode);
        return {"THE LINK", refuseEnd ? "the end is refused" : ""};
    }
};

TEST(PathWalk, AsksItsRuleAboutEveryLinkAndTheEndAndStopsWithItsReason) {
    TempFolder temp;
    MakeRealFile(temp);
    ASSERT_EQ(symlink("real", (temp / "first").c_str()), 0);
    ASSERT_EQ(symlink("first/file", (temp / "second").c_str()), 0);
    ScriptedRule rule;
    WalkedPath walked;
    std::string error;
    ASSERT_TRUE(WalkPath(AT_FDCWD, "", temp / "second", &rule, "cannot", &walked, &error)) << error;
    EXPECT_EQ(rule.followed,
              (std::vector<std::string>{temp.path() + ": " + temp / "second -> first/file",
                                        temp.path() + ": " + temp / "first -> real"}));
    EXPECT_TRUE(rule.reached);
    // A new entry: the end is the folder it would go into.
    ASSERT_TRUE(WalkPath(AT_FDCWD, "", temp / "first/new", &rule, "cannot", &walked, &error))
        << error;
    EXPECT_FALSE(rule.reached);
    // The rule's refusal of a link, in the middle of the chain, stops the walk.
    rule.refusedLink = temp / "first";
    EXPECT_FALSE(WalkPath(AT_FDCWD, "", temp / "second", &rule, "cannot", &walked, &error));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(error, temp / "first -> real: refused by the rule");
    // Each walk starts the rule afresh; a refused end names the link the rule gives.
    rule.refusedLink.clear();
    rule.refuseEnd = true;
    EXPECT_FALSE(WalkPath(AT_FDCWD, "", temp / "real/file", &rule, "cannot", &walked, &error));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(error, "THE LINK: the end is refused");
    EXPECT_TRUE(rule.followed.empty());
    EXPECT_EQ(rule.starts, 4);
}

TEST(PathWalk, StopsAtFortyLinksAsTheKernelDoes) {
    TempFolder temp;
    WriteFileBytes(temp / "end", Bytes("x"));
    ASSERT_EQ(symlink("end", (temp / "l0").c_str()), 0);
    for (int i = 1; i <= 40; ++i) {
        ASSERT_EQ(symlink(("l" + std::to_string(i - 1)).c_str(),
                          (temp / ("l" + std::to_string(i))).c_str()),
                  0);
    }
    WalkedPath walked;
    std::string error;
    SharedFolderRule rule;
    EXPECT_TRUE(WalkPath(AT_FDCWD, "", temp / "l39", &rule, "cannot", &walked, &error)) << error;
    EXPECT_FALSE(WalkPath(AT_FDCWD, "", temp / "l40", &rule, "cannot", &walked, &error));
    EXPECT_EQ(error, temp / "l40: cannot follow the link: Too many levels of symbolic links");
}

}  // namespace
