// Paths walked by descriptor: where a walk ends, the links it follows, and the links of other
// accounts it refuses in shared folders and in a package's folder, named by owner and reason.
#include "io/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "support/host/second_account.h"

namespace {

TEST(PathWalk, EndsAtTheEntryItsLinksLeadToWithItsFolderOpen) {
    TempFolder temp;
    mkdir((temp / "real").c_str(), 0755);
    WriteFileBytes(temp / "real/file", Bytes("x"));
    ASSERT_EQ(symlink("real", (temp / "folder-link").c_str()), 0);
    ASSERT_EQ(symlink("real/../real/file", (temp / "file-link").c_str()), 0);
    ASSERT_EQ(symlink((temp / "real").c_str(), (temp / "absolute").c_str()), 0);
    struct stat real, file;
    ASSERT_EQ(stat((temp / "real").c_str(), &real), 0);
    ASSERT_EQ(stat((temp / "real/file").c_str(), &file), 0);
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
        ASSERT_TRUE(
            WalkPath(AT_FDCWD, "", temp / c.path, LinkOwners::kAnyone, "cannot", &walked, &error))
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
        EXPECT_FALSE(
            WalkPath(AT_FDCWD, "", temp / path, LinkOwners::kAnyone, "cannot", &walked, &error));
        EXPECT_EQ(error, temp / path + ": cannot: " +
                             (path[0] == 'r' ? "Not a directory" : "No such file or directory"));
    }
}

// Who made a link to root's victim folder, and where: the running user (root), the second
// account, or the owner of the folder it lies in; in a shared folder (sticky and writable by all),
// a folder of the second account's that is shared, a folder all may write without the sticky
// bit, one its group may write, the second account's own folder, and a package's folder.
struct LinkCase {
    const char* name;
    const char* folder;  // "sticky", "theirs", "open", "team", "home"
    bool bySecondAccount;
    LinkOwners owners;
    const char* refusal;  // the start of the reason, after "LINK -> TARGET: ", or "" to follow
};

const LinkCase kLinks[] = {
    {"OwnLinkInASharedFolder", "sticky", false, LinkOwners::kAnyone, ""},
    {"AnotherAccountsLinkInASharedFolder", "sticky", true, LinkOwners::kAnyone,
     "a link of user UID in the shared folder FOLDER (sticky and writable by all, owned by user "
     "0 (root)): only links of the running user, of the folder's owner or of root are followed "
     "there"},
    // The folder's owner may put a link there, but a link of another account leads only to what
    // that account owns, wherever it lies.
    {"TheSharedFolderOwnersLinkToRootsFolder", "theirs", true, LinkOwners::kAnyone,
     "a link of user UID that leads "},
    {"AnotherAccountsLinkInItsOwnFolderToRootsFolder", "home", true, LinkOwners::kAnyone,
     "a link of user UID that leads "},
    // Without the sticky bit, or writable by a group only, the same holds: anyone who may write
    // there may put a link there.
    {"AnotherAccountsLinkInAFolderWithoutTheStickyBit", "open", true, LinkOwners::kAnyone,
     "a link of user UID in the shared folder FOLDER (writable by all, owned by user 0 (root))"},
    {"AnotherAccountsLinkInAFolderOfItsGroup", "team", true, LinkOwners::kAnyone,
     "a link of user UID in the shared folder FOLDER (writable by its group, owned by user 0 "
     "(root))"},
    {"OwnLinkInAFolderWithoutTheStickyBit", "open", false, LinkOwners::kAnyone, ""},
    {"AnotherAccountsLinkInAPackage", "theirs", true, LinkOwners::kRunningUserOrRoot,
     "a link of user UID: a package follows only links of the running user (user 0 (root)) or "
     "of root"},
    {"OwnLinkInAPackage", "open", false, LinkOwners::kRunningUserOrRoot, ""},
};

class LinkRule : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkRule, FollowsOrRefusesNamingTheLinkItsOwnerAndTheReason) {
    std::string why;
    if (!CanActAsSecondAccount(&why)) GTEST_SKIP() << why;
    const LinkCase& c = GetParam();
    TempFolder temp;
    SharedFolders shared = MakeSharedFolders(temp.path());
    const std::string folder = temp / c.folder, link = folder + "/out";
    auto plant = [&] { return symlink(shared.victim.c_str(), link.c_str()) == 0; };
    ASSERT_TRUE(c.bySecondAccount ? AsSecondAccount(plant) : plant());
    // As the entry of a path, and as a folder on the way to another (a link in the middle).
    for (const std::string& path : {link, folder + "/out/more"}) {
        SCOPED_TRACE(path);
        WalkedPath walked;
        std::string error;
        bool followed = WalkPath(AT_FDCWD, "", path, c.owners, "cannot reach it", &walked, &error);
        if (*c.refusal == 0) {
            EXPECT_TRUE(followed || path != link) << error;
            continue;
        }
        std::string expected = link + " -> " + shared.victim + ": " + c.refusal;
        for (const char* word : {"UID", "FOLDER"}) {
            size_t at = expected.find(word);
            if (at != std::string::npos) {
                expected.replace(at, strlen(word),
                                 word[0] == 'U' ? std::to_string(SecondAccountUid()) : folder);
            }
        }
        EXPECT_FALSE(followed);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(error.substr(0, expected.size()), expected);
    }
}

INSTANTIATE_NAMED_CASES(Links, LinkRule, LinkCase, testing::ValuesIn(kLinks));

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
    EXPECT_TRUE(
        WalkPath(AT_FDCWD, "", temp / "l39", LinkOwners::kAnyone, "cannot", &walked, &error))
        << error;
    EXPECT_FALSE(
        WalkPath(AT_FDCWD, "", temp / "l40", LinkOwners::kAnyone, "cannot", &walked, &error));
    EXPECT_EQ(error, temp / "l40: cannot follow the link: Too many levels of symbolic links");
}

}  // namespace
