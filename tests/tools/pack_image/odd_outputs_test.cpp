// Outputs that are not plain files, links to outputs, and the owner and mode an output keeps.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_fixture.h"
#include "payload/payload_table.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"

namespace {

// An output that is not a plain file, made in the test's own folder: one line, exit 1, the thing
// as it was.
struct OddOutputCase {
    const char* name;
    // Runs after PackGood, so out/image.exe is already there for the unpack rows to read. A
    // command that fails skips the row instead of failing it.
    const char* prepare;  // shell command run in the folder first
    const char* args;
    // Compared for equality, so an unpack row has to spell out both of its lines, each with its
    // newline.
    const char* expectedStderr;  // the whole of it
    // Written without a newline: the test adds one on each side.
    const char* expectedStdout;  // the last line of it, or "" for none
};

// A relative link target counts from the folder that holds the link, so "null" in out/link leads
// to out/null and "../pkg/image.exe" leads into pkg. Most refusals of a linked output name both
// ends, as in "out/link -> out/null"; the rows for a linked folder and for the package folder name
// the link alone. Only the unpack rows expect text on standard output, since a failed unpack gives
// its verdict there as well as on standard error.
const OddOutputCase kOddOutputs[] = {
    {"CharacterDevice", "mknod out/null c 1 3",
     "pack --program program.exe --package pkg --out out/null",
     "pack_image: refused: out/null: expected a regular file, got a character device\n", ""},
    {"BlockDevice", "mknod out/block b 7 200",
     "pack --program program.exe --package pkg --out out/block",
     "pack_image: refused: out/block: expected a regular file, got a block device\n", ""},
    {"NamedPipe", "mkfifo out/pipe", "pack --program program.exe --package pkg --out out/pipe",
     "pack_image: refused: out/pipe: expected a regular file, got a named pipe\n", ""},
    {"Socket", "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('out/sock')\"",
     "pack --program program.exe --package pkg --out out/sock",
     "pack_image: refused: out/sock: expected a regular file, got a socket\n", ""},
    {"Folder", "mkdir out/folder", "pack --program program.exe --package pkg --out out/folder",
     "pack_image: refused: out/folder: the output is a folder; give the path of the image file\n",
     ""},
    {"LinkToADevice", "mknod out/null c 1 3 && ln -s null out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link -> out/null: expected a regular file, got a character "
     "device\n",
     ""},
    {"LinkToAPipe", "mkfifo out/pipe && ln -s pipe out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link -> out/pipe: expected a regular file, got a named pipe\n", ""},
    {"LinkToAFolder", "mkdir out/folder && ln -s folder out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link: the output is a folder; give the path of the image file\n",
     ""},
    {"LinkIntoAMissingFolder", "ln -s gone/image.exe out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link -> out/gone/image.exe: cannot create the output beside it: "
     "No such file or directory\n",
     ""},
    {"LinkIntoThePackageFolder", "ln -s ../pkg/image.exe out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link: the output lies in the package folder pkg, where it would "
     "be an extra file; write it elsewhere\n",
     ""},
    {"UnpackIntoADevice", "mknod out/null c 1 3", "unpack out/image.exe out/null",
     "pack_image: unpack: FAILED: out/image.exe: out/null: exists and is not a folder; give a new "
     "folder\npack_image: unpack: nothing written to out/null\n",
     "FAILED: out/null: exists and is not a folder; give a new folder"},
    {"UnpackIntoALinkToAFile", "touch out/file && ln -s file out/link",
     "unpack out/image.exe out/link",
     "pack_image: unpack: FAILED: out/image.exe: out/link -> out/file: exists and is not a folder; "
     "give a new folder\npack_image: unpack: nothing written to out/link\n",
     "FAILED: out/link -> out/file: exists and is not a folder; give a new folder"},
    {"UnpackIntoALinkToAFullFolder", "mkdir out/full && touch out/full/x && ln -s full out/link",
     "unpack out/image.exe out/link",
     "pack_image: unpack: FAILED: out/image.exe: out/link -> out/full: exists and is not empty; "
     "give a new or an empty folder\npack_image: unpack: nothing written to out/link\n",
     "FAILED: out/link -> out/full: exists and is not empty; give a new or an empty folder"},
};

// A suite of its own, because googletest wants one fixture class per suite and the TEST_F tests
// below use UserFiles directly.
class OddOutput : public UserFiles, public testing::WithParamInterface<OddOutputCase> {};

TEST_P(OddOutput, IsRefusedAndLeftAsItWas) {
    const OddOutputCase& c = GetParam();
    PackGood();
    // Making a device node needs root, and the socket row needs python3, so a machine without them
    // skips those rows.
    if (!Prepare(m_temp.path(), c.prepare)) GTEST_SKIP() << "cannot run: " << c.prepare;
    // Taken after the odd output is made and before the tool runs, so any difference found later
    // comes from the run alone.
    std::map<std::string, std::string> before = SnapshotTree(m_temp.path());
    ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.expectedStderr);
    // An empty expectation needs its own branch: a search for "" succeeds in any text and would
    // let stray output pass.
    if (*c.expectedStdout == 0) {
        EXPECT_EQ(run.out, "");
    } else {
        // The newline put in front of the output lets its first line match too, and the two around
        // the expected text make it a whole line: "FAILED: x" is found in "FAILED: x\n" but not in
        // "FAILED: x and more\n".
        EXPECT_NE(("\n" + run.out).find(std::string("\n") + c.expectedStdout + "\n"),
                  std::string::npos)
            << run.out;
    }
    // Covers the whole test folder, so a partial file left behind fails the test just as a changed
    // output does.
    EXPECT_EQ(SnapshotTree(m_temp.path()), before) << "expected everything as it was";
}

INSTANTIATE_NAMED_CASES(Cases, OddOutput, OddOutputCase, testing::ValuesIn(kOddOutputs));

// PackGood supplies the expected bytes, so the second run, through the link, has to produce the
// same image from the same inputs.
TEST_F(UserFiles, ALinkedOutputReplacesTheFileItLeadsToAndKeepsItsMode) {
    std::vector<uint8_t> image = PackGood();
    mkdir((m_temp / "real").c_str(), 0755);
    WriteFileBytes(m_temp / "real/image.exe", {'o', 'l', 'd'});
    // Set with chmod because the umask does not touch it. 0750 has execute bits that a file newly
    // created with 0666 lacks, so a replacement that did not take over the mode would show.
    ASSERT_EQ(chmod((m_temp / "real/image.exe").c_str(), 0750), 0);
    ASSERT_EQ(symlink("../real/image.exe", (m_temp / "out/link.exe").c_str()), 0);
    ToolRun run = Run("pack --program program.exe --package pkg --out out/link.exe");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadFileBytes(m_temp / "real/image.exe") == image);
    struct stat info;
    // lstat looks at the link itself; stat, used below for the mode, would follow it and report a
    // regular file.
    ASSERT_EQ(lstat((m_temp / "out/link.exe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat((m_temp / "real/image.exe").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    // The image is the only name left, so no temporary file stays beside the link's target.
    EXPECT_EQ(ListNames(m_temp / "real"), std::vector<std::string>{"image.exe"});
}

TEST_F(UserFiles, UnpackFillsAnExistingEmptyFolderAndKeepsItsOwnerAndMode) {
    PackGood();
    std::string folder = m_temp / "private";
    mkdir(folder.c_str(), 0700);
    // Only root can give a folder away; for other users the owner checks at the end are left out.
    // It comes before chmod because a change of owner can clear set-id bits.
    bool chowned = geteuid() == 0 && chown(folder.c_str(), 1234, 2345) == 0;
    // The set-group-id bit and the group's write bit would be lost if the folder were removed and
    // made again with an ordinary mode.
    ASSERT_EQ(chmod(folder.c_str(), 02770), 0);
    ToolRun run = Run("unpack out/image.exe private");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(SnapshotTree(folder), SnapshotTree(m_temp / "pkg"));
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    if (chowned) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 2345u);
    }
}

// The table file is an input like the others: an --out that is it, in any spelling, through a
// link or a hard link, is refused before anything is written.
TEST_F(UserFiles, AnOutputThatIsTheTableFileIsRefusedInAnySpelling) {
    // A valid table, one "SIZE NAME" line per payload file, such as "59904 SETUP.EXE", so that
    // nothing but the output can be the reason for the refusal.
    std::string table;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        table += std::to_string(kPayloadFiles[row].size) + " " + kPayloadFiles[row].name + "\n";
    }
    WriteFileBytes(m_temp / "t.table", Bytes(table));
    ASSERT_EQ(symlink("../t.table", (m_temp / "out/link.table").c_str()), 0);
    // A hard link has no target to resolve and a path of its own; only the identity of the file
    // tells that it is t.table.
    ASSERT_EQ(link((m_temp / "t.table").c_str(), (m_temp / "out/hard.table").c_str()), 0);
    for (const char* out : {"t.table", "out/../t.table", "out/link.table", "out/hard.table"}) {
        SCOPED_TRACE(out);
        // Taken anew for each spelling, so a change made by one run is not reported again for the
        // next.
        std::map<std::string, std::string> before = SnapshotTree(m_temp.path());
        ToolRun run = Run(std::string("pack --program program.exe --package pkg --table t.table "
                                      "--out ") +
                          out);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        // The line repeats the output as it was typed, but names the table file as --table gave
        // it.
        EXPECT_EQ(run.err, std::string("pack_image: refused: ") + out +
                               ": the output is the table file t.table itself; packing would "
                               "overwrite it\n");
        EXPECT_EQ(SnapshotTree(m_temp.path()), before) << "expected every file as it was";
    }
}

}  // namespace
