// Outputs and package folders in folders that another account can write, as root meets them on a
// shared build machine: what that account prepared (a planted link, a file or a partial file of
// its own, a link in its release folder) steers nothing outside what was asked for. Each row is
// one line on the terminal and the victim, a root-only folder, untouched.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "cli_fixture.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "support/host/second_account.h"

namespace {

bool Link(const char* target, const std::string& link) {
    return symlink(target, link.c_str()) == 0;
}

bool File(const std::string& path, mode_t mode, const std::string& bytes = "theirs") {
    WriteFileBytes(path, Bytes(bytes));
    return chmod(path.c_str(), mode) == 0;
}

// A copy of the package folder `from` at `to`, its file `linked` a link to `target` instead.
bool PackageWithALink(const std::string& from, const std::string& to, const char* linked,
                      const char* target) {
    if (mkdir(to.c_str(), 0755) != 0) return false;
    for (const std::string& name : ListNames(from)) {
        if (name == linked) continue;
        WriteFileBytes(to + "/" + name, ReadFileBytes(from + "/" + name));
    }
    return Link(target, to + "/" + linked);
}

struct SharedCase {
    const char* name;
    // What the second account does first, in the test's folder (its shared folders made).
    std::function<bool(const std::string& root)> prepare;
    const char* args;
    int exitCode;
    const char* expected;  // a part of standard output and error; "UID" is the account's uid
    // What else must hold afterwards; null for nothing.
    std::function<void(const std::string& root)> after;
};

const SharedCase kShared[] = {
    // A link planted as --out, as DIR, and on the way to --out.
    {"PlantedLinkAsTheOutput",
     [](const std::string& r) { return Link("../victim/secret", r + "/sticky/package.exe"); },
     "pack --program program.exe --package pkg --out sticky/package.exe", 1,
     "pack_image: refused: sticky/package.exe -> ../victim/secret: a link of user UID in the "
     "shared folder sticky (sticky and writable by all, owned by user 0 (root)): only links of "
     "the running user, of the folder's owner or of root are followed there\n",
     nullptr},
    {"PlantedLinkInAFolderWithoutTheStickyBit",
     [](const std::string& r) { return Link("../victim/secret", r + "/open/package.exe"); },
     "pack --program program.exe --package pkg --out open/package.exe", 1,
     "pack_image: refused: open/package.exe -> ../victim/secret: a link of user UID in the "
     "shared folder open (writable by all, owned by user 0 (root))",
     nullptr},
    {"PlantedLinkAsTheUnpackFolder",
     [](const std::string& r) { return Link("../victim/.ssh", r + "/sticky/out"); },
     "unpack out/image.exe sticky/out", 1,
     "FAILED: sticky/out -> ../victim/.ssh: a link of user UID in the shared folder sticky",
     nullptr},
    {"PlantedLinkOnTheWay",
     [](const std::string& r) { return Link("../victim", r + "/sticky/dir"); },
     "pack --program program.exe --package pkg --out sticky/dir/package.exe", 1,
     "pack_image: refused: sticky/dir -> ../victim: a link of user UID in the shared folder "
     "sticky",
     nullptr},
    // A file of the other account in a shared folder is not replaced.
    {"AnotherAccountsFile",
     [](const std::string& r) { return File(r + "/sticky/package.exe", 06777); },
     "pack --program program.exe --package pkg --out sticky/package.exe", 1,
     "pack_image: refused: sticky/package.exe: a file of user UID in the shared folder sticky "
     "(sticky and writable by all, owned by user 0 (root)): only files of the running user or "
     "of the folder's owner are replaced there\n",
     nullptr},
    // Without the sticky bit it is replaced, keeping its owner but no set-id bit.
    {"AnotherAccountsFileWithoutTheStickyBit",
     [](const std::string& r) { return File(r + "/open/package.exe", 06777); },
     "pack --program program.exe --package pkg --out open/package.exe", 0,
     "pack_image: wrote open/package.exe",
     [](const std::string& r) {
         struct stat info;
         ASSERT_EQ(stat((r + "/open/package.exe").c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 07777, 0777u) << "the permission bits without the set-id bits";
         EXPECT_EQ(info.st_uid, SecondAccountUid());
     }},
    // The sweep leaves another account's partial file of a dead run.
    {"AnotherAccountsPartialFile",
     [](const std::string& r) {
         return File(r + "/sticky/package.exe.pack_image-partial-" +
                         std::to_string(EndedProcess()) + "-Abc123",
                     0644);
     },
     "pack --program program.exe --package pkg --out sticky/package.exe", 0,
     "pack_image: wrote sticky/package.exe",
     [](const std::string& r) {
         EXPECT_EQ(ListNames(r + "/sticky").size(), 2u) << "the other account's partial file stays";
     }},
    // A link in the other account's release or package folder is not followed.
    {"ALinkInAnotherAccountsReleaseFolder",
     [](const std::string& r) {
         return PackageWithALink(r + "/pkg", r + "/theirs/rel", "readme.txt",
                                 "../../victim/secret");
     },
     "table --from theirs/rel", 1,
     "pack_image: refused: theirs/rel/readme.txt -> ../../victim/secret: a link of user UID: a "
     "package follows only links of the running user (user 0 (root)) or of root\n",
     nullptr},
    {"ALinkInAnotherAccountsPackageFolder",
     [](const std::string& r) {
         return PackageWithALink(r + "/pkg", r + "/theirs/pkg", "SETUP.INI",
                                 "../../victim/setup.ini");
     },
     "pack --program program.exe --package theirs/pkg --out out/theirs.exe", 1,
     "pack_image: refused: theirs/pkg/SETUP.INI -> ../../victim/setup.ini: a link of user UID",
     nullptr},
    // The other inputs follow the rule of a package's links: a link of the other account, as
    // the table file, the image or the program image, is not followed, in a folder others may
    // write or in its own sticky one.
    {"AnotherAccountsLinkAsTheTableFile",
     [](const std::string& r) { return Link("../victim/secret", r + "/sticky/t.table"); },
     "table --table sticky/t.table", 1,
     "pack_image: refused: sticky/t.table -> ../victim/secret: a link of user UID in the shared "
     "folder sticky (sticky and writable by all, owned by user 0 (root)): only links of the "
     "running user, of the folder's owner or of root are followed there\n",
     nullptr},
    {"AnotherAccountsLinkAsTheTableFileInItsOwnStickyFolder",
     [](const std::string& r) { return Link("../victim/secret", r + "/theirs/t.table"); },
     "table --table theirs/t.table --rows", 1,
     "pack_image: refused: theirs/t.table -> ../victim/secret: a link of user UID: a package "
     "follows only links of the running user (user 0 (root)) or of root\n",
     nullptr},
    {"AnotherAccountsLinkAsTheImageToVerify",
     [](const std::string& r) { return Link("../out/image.exe", r + "/open/image.exe"); },
     "verify open/image.exe", 1,
     "open/image.exe -> ../out/image.exe: a link of user UID in the shared folder open", nullptr},
    {"AnotherAccountsLinkAsTheImageToUnpack",
     [](const std::string& r) { return Link("../out/image.exe", r + "/theirs/image.exe"); },
     "unpack theirs/image.exe out/unpacked", 1,
     "theirs/image.exe -> ../out/image.exe: a link of user UID: a package follows only links of "
     "the running user (user 0 (root)) or of root",
     [](const std::string& r) { EXPECT_FALSE(FileExists(r + "/out/unpacked")); }},
    {"AnotherAccountsLinkAsTheProgramImage",
     [](const std::string& r) { return Link("../program.exe", r + "/team/program.exe"); },
     "pack --program team/program.exe --package pkg --out out/linked.exe", 1,
     "pack_image: refused: team/program.exe -> ../program.exe: a link of user UID in the shared "
     "folder team",
     [](const std::string& r) { EXPECT_FALSE(FileExists(r + "/out/linked.exe")); }},
    // A link of the other account in its own folder, as DIR, to root's folder: followed only to
    // what that account owns.
    {"AnotherAccountsLinkInItsOwnFolder",
     [](const std::string& r) { return Link("../victim/.ssh", r + "/home/out"); },
     "unpack out/image.exe home/out", 1,
     "FAILED: home/out -> ../victim/.ssh: a link of user UID that leads to a folder of user 0 "
     "(root): a link of another account is followed only to what that account owns",
     nullptr},
    // A dangling link as DIR, of the folder's owner, into its own folder: no folder is made where
    // it leads.
    {"ADanglingLinkAsTheUnpackFolder",
     [](const std::string& r) { return Link("made", r + "/theirs/new"); },
     "unpack out/image.exe theirs/new", 1,
     "FAILED: theirs/new -> theirs/made: the link leads to nothing", nullptr},
};

class SharedFolder : public UserFiles, public testing::WithParamInterface<SharedCase> {};

TEST_P(SharedFolder, SteersNothingOutsideWhatWasAskedFor) {
    std::string why;
    if (!CanActAsSecondAccount(&why)) GTEST_SKIP() << why;
    const SharedCase& c = GetParam();
    PackGood();
    SharedFolders shared = MakeSharedFolders(m_temp.path());
    // A root-only file the size of SETUP.INI, which a followed link would pack.
    WriteFileBytes(shared.victim + "/setup.ini", std::vector<uint8_t>(30, 's'));
    std::map<std::string, std::string> victim = SnapshotTree(shared.victim);
    ASSERT_TRUE(AsSecondAccount([&] { return c.prepare(m_temp.path()); }));
    ToolRun run = Run(c.args);
    std::string expected = c.expected;
    size_t at = expected.find("UID");
    if (at != std::string::npos) expected.replace(at, 3, std::to_string(SecondAccountUid()));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(expected), std::string::npos) << run.out << run.err;
    EXPECT_EQ(SnapshotTree(shared.victim), victim) << "expected the victim untouched";
    struct stat folder;
    ASSERT_EQ(stat(shared.victim.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    if (c.after) c.after(m_temp.path());
}

INSTANTIATE_NAMED_CASES(Rows, SharedFolder, SharedCase, testing::ValuesIn(kShared));

// The other account renames root's own file or 0700 folder (holding a key), in a folder where it
// may rename what is in it, to the partial name of the output a root run is about to write, with
// the process id of no process (above any pid_max): the run writes its output and the renamed
// entry stays as it was, since nothing proves a run of the tool made it.
struct RenameCase {
    const char* name;
    const char* folder;  // the shared folder: "open" (0777), "team" (0775, its group's), or
                         // "theirs" (sticky, its own)
    bool entryIsFolder;
    const char* args;    // the run, with FOLDER for the shared folder
    const char* output;  // what the run writes in it
};

const RenameCase kRenames[] = {
    {"UnpackOverARenamedFolderInAFolderOpenToAll", "open", true,
     "unpack out/image.exe FOLDER/unpacked", "unpacked"},
    {"UnpackOverARenamedFileInAFolderOpenToAll", "open", false,
     "unpack out/image.exe FOLDER/unpacked", "unpacked"},
    {"UnpackOverARenamedFolderInAGroupsFolder", "team", true,
     "unpack out/image.exe FOLDER/unpacked", "unpacked"},
    {"UnpackOverARenamedFolderInItsStickyFolder", "theirs", true,
     "unpack out/image.exe FOLDER/unpacked", "unpacked"},
    {"UnpackOverARenamedFileInItsStickyFolder", "theirs", false,
     "unpack out/image.exe FOLDER/unpacked", "unpacked"},
    {"PackOverARenamedFileInAFolderOpenToAll", "open", false,
     "pack --program program.exe --package pkg --out FOLDER/package.exe", "package.exe"},
    {"PackOverARenamedFolderInAFolderOpenToAll", "open", true,
     "pack --program program.exe --package pkg --out FOLDER/package.exe", "package.exe"},
    {"PackOverARenamedFileInAGroupsFolder", "team", false,
     "pack --program program.exe --package pkg --out FOLDER/package.exe", "package.exe"},
    {"PackOverARenamedFileInItsStickyFolder", "theirs", false,
     "pack --program program.exe --package pkg --out FOLDER/package.exe", "package.exe"},
    {"PackOverARenamedFolderInItsStickyFolder", "theirs", true,
     "pack --program program.exe --package pkg --out FOLDER/package.exe", "package.exe"},
};

class RenamedToAPartialName : public UserFiles, public testing::WithParamInterface<RenameCase> {};

TEST_P(RenamedToAPartialName, SurvivesTheRunThatWritesTheOutput) {
    std::string why;
    if (!CanActAsSecondAccount(&why)) GTEST_SKIP() << why;
    const RenameCase& c = GetParam();
    PackGood();
    SharedFolders shared = MakeSharedFolders(m_temp.path());
    const std::string folder = m_temp / c.folder, own = folder + "/root-only";
    const std::string renamed = folder + "/" + c.output + ".pack_image-partial-99999999-abcdef";
    if (c.entryIsFolder) {
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        WriteFileBytes(own + "/private.key", Bytes("root's key"));
    } else {
        WriteFileBytes(own, Bytes("root's file"));
        ASSERT_EQ(chmod(own.c_str(), 0600), 0);
    }
    ASSERT_TRUE(AsSecondAccount([&] { return rename(own.c_str(), renamed.c_str()) == 0; }));
    std::map<std::string, std::string> before = SnapshotTree(folder);
    std::string args = c.args;
    args.replace(args.find("FOLDER"), 6, c.folder);
    ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::map<std::string, std::string> after = SnapshotTree(folder);
    for (const auto& entry : before) {
        EXPECT_EQ(after[entry.first], entry.second) << "expected " << entry.first << " kept";
    }
    EXPECT_TRUE(FileExists(folder + "/" + c.output)) << "expected the output written";
    struct stat status;
    ASSERT_EQ(lstat(renamed.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.entryIsFolder ? 0700u : 0600u);
    EXPECT_EQ(status.st_uid, 0u);
}

INSTANTIATE_NAMED_CASES(Rows, RenamedToAPartialName, RenameCase, testing::ValuesIn(kRenames));

}  // namespace
