// Atomic output: a file that replaces the old one whole, a folder of files that appears whole,
// with either kind of pending file, and what a failure or a discard leaves.
#include "atomic_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tool_fixtures.h"

namespace {

// Drives AtomicFile and AtomicFolder through Open, writes and then Commit, Discard or plain
// destruction, and judges the outcome mainly by listing the temporary folder around the output.
// Loops over the two temporary kinds repeat the same steps, with a ScopedTemporaryKind in place
// before Open. Write failures are provoked in a forked child with a low file size limit, and the
// parent then checks what that child left on disk.
const TemporaryKind kTemporaryKinds[] = {TemporaryKind::kUnnamedWherePossible,
                                         TemporaryKind::kNamed};

const char* KindName(TemporaryKind kind) {
    return kind == TemporaryKind::kNamed ? "named pending files" : "unnamed pending files";
}

// Runs `work` in a child that may write at most 1000 bytes per file, so that a larger write
// fails (EFBIG rather than the default SIGXFSZ). Returns the child's exit code.
int WithFileSizeLimit(const std::function<bool()>& work) {
    // The limit is set in a child because a lowered hard limit cannot be raised again without
    // privilege and would hold for every later test in this process.
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The locals of `work` are destroyed when it returns, so a pending output is cleaned up
        // before the child ends. _exit then skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which the callers cannot mistake for the 0 they expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the folder `path` with the files "a" ("alpha"), "empty" (no bytes) and "b" ("beta").
bool WriteThreeFiles(AtomicFolder* folder, const std::string& path, std::string* error) {
    // The chain stops at the first failure, so `error` holds that step's message. "empty" is
    // started and never written, which shows that StartFile alone makes a file. Nothing is
    // committed here; the caller commits, adds another file or lets the folder go.
    return folder->Open(path, error) && folder->StartFile("a", error) &&
           folder->Write("alpha", 5, error) && folder->StartFile("empty", error) &&
           folder->StartFile("b", error) && folder->Write("beta", 4, error);
}

TEST(AtomicFile, ShowsNothingInTheFolderUntilCommittedWhenTheFileSystemAllows) {
    TempFolder temp;
    std::string path = temp / "image.exe", error;
    AtomicFile unnamed;
    ASSERT_TRUE(unnamed.Open(path, &error)) << error;
    ASSERT_TRUE(unnamed.Write("new", 3, &error)) << error;
    // Whether the file is unnamed is known only after Open. The skip leaves the whole test, so the
    // named half below does not run there either.
    if (!unnamed.unnamed()) GTEST_SKIP() << temp.path() << " has no unnamed files (O_TMPFILE)";
    EXPECT_TRUE(ListNames(temp.path()).empty());
    ASSERT_TRUE(unnamed.Commit(&error)) << error;
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'n', 'e', 'w'}));

    // The named kind, as on a file system without unnamed files: a name that says what it is,
    // gone again when the output is discarded.
    ScopedTemporaryKind temporary(TemporaryKind::kNamed);
    AtomicFile named;
    ASSERT_TRUE(named.Open(path, &error)) << error;
    std::vector<std::string> names = ListNames(temp.path());
    ASSERT_EQ(names.size(), 2u);
    // The committed "image.exe" is a prefix of the pending name and so sorts first, leaving the
    // pending file at index 1. rfind from position 0 is a starts-with test; what follows the
    // prefix is left open.
    EXPECT_EQ(names[1].rfind("image.exe.pack_image-partial-", 0), 0u) << names[1];
    named.Discard();
    EXPECT_EQ(ListNames(temp.path()), std::vector<std::string>{"image.exe"});
}

TEST(AtomicFile, AFailedOrDiscardedOutputLeavesTheOldFileOrNothing) {
    for (TemporaryKind kind : kTemporaryKinds) {
        for (bool oldExists : {false, true}) {
            SCOPED_TRACE(std::string(KindName(kind)) + (oldExists ? ", an old file" : ", none"));
            ScopedTemporaryKind temporary(kind);
            TempFolder temp;
            std::string path = temp / "out.bin";
            if (oldExists) WriteFileBytes(path, {'o', 'l', 'd'});
            // Either empty or just "out.bin"; both ways of giving up must bring the listing back
            // to this.
            std::vector<std::string> before = ListNames(temp.path());
            {
                AtomicFile discarded;  // destroyed without Commit
                std::string error;
                ASSERT_TRUE(discarded.Open(path, &error)) << error;
                ASSERT_TRUE(discarded.Write("new", 3, &error)) << error;
            }
            EXPECT_EQ(ListNames(temp.path()), before);
            int failedAsExpected = WithFileSizeLimit([&] {
                AtomicFile out;
                // The first 600 bytes fit under the limit of 1000 and the second 600 would reach
                // 1200, so the failure strikes a file that already has content.
                std::string error, piece(600, 'x');
                // True means that the write failed in the expected way. The result travels as an
                // exit code because a gtest failure recorded in the child would never reach the
                // parent.
                return out.Open(path, &error) && out.Write(piece.data(), piece.size(), &error) &&
                       !out.Write(piece.data(), piece.size(), &error) &&
                       error.find("out.bin: cannot write the output: File too large") !=
                           std::string::npos;
            });
            EXPECT_EQ(failedAsExpected, 0) << "expected \"cannot write the output\"";
            EXPECT_EQ(ListNames(temp.path()), before);
            // The listings compare names only, so the old content needs its own check.
            if (oldExists) {
                EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
            }
        }
    }
}

TEST(AtomicFile, CommitNamesTheStepThatFailed) {
    TempFolder temp;
    std::string error;
    // One object serves the failed Open and both rounds below, so it also has to be usable again
    // after a failure.
    AtomicFile out;
    EXPECT_FALSE(out.Open(temp / "missing/out.bin", &error));
    EXPECT_EQ(error, temp / "missing/out.bin" +
                         ": cannot create the output beside it: No such file or directory");

    // A folder has taken the name since Open: the rename refuses, and the folder stays.
    for (TemporaryKind kind : kTemporaryKinds) {
        SCOPED_TRACE(KindName(kind));
        ScopedTemporaryKind temporary(kind);
        std::string path = temp / "out.bin";
        ASSERT_TRUE(out.Open(path, &error)) << error;
        ASSERT_TRUE(out.Write("new", 3, &error)) << error;
        // The folder is made after Open, so only Commit can run into it. The file inside keeps it
        // from being an empty folder that could be replaced unnoticed.
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        WriteFileBytes(path + "/keep", {'k'});
        EXPECT_FALSE(out.Commit(&error));
        // The system's reason after the colon is not compared, only the step that failed.
        EXPECT_NE(error.find("out.bin: cannot put the output in place: "), std::string::npos)
            << error;
        // `out` is still alive here, so the failed Commit itself has to remove the pending file,
        // not the destructor.
        EXPECT_EQ(ListNames(temp.path()), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(ListNames(path), std::vector<std::string>{"keep"});
        (void)unlink((path + "/keep").c_str());
        (void)rmdir(path.c_str());
    }
}

TEST(AtomicFolder, AppearsWholeWithItsFilesOnlyOnCommit) {
    for (TemporaryKind kind : kTemporaryKinds) {
        SCOPED_TRACE(KindName(kind));
        ScopedTemporaryKind temporary(kind);
        TempFolder temp;
        std::string path = temp / "unpacked", error;
        AtomicFolder folder;
        ASSERT_TRUE(WriteThreeFiles(&folder, path, &error)) << error;
        EXPECT_FALSE(FileExists(path)) << "the folder appeared before Commit";
        std::vector<std::string> names = ListNames(temp.path());
        // Only the named kind has its pending listing checked: the three files sit together under
        // one entry beside the target.
        if (kind == TemporaryKind::kNamed) {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].rfind("unpacked.pack_image-partial-", 0), 0u) << names[0];
        }
        ASSERT_TRUE(folder.Commit(&error)) << error;
        EXPECT_EQ(ListNames(temp.path()), std::vector<std::string>{"unpacked"});
        EXPECT_EQ(ListNames(path), (std::vector<std::string>{"a", "b", "empty"}));
        EXPECT_EQ(ReadFileBytes(path + "/a"), Bytes("alpha"));
        EXPECT_EQ(ReadFileBytes(path + "/b"), Bytes("beta"));
        EXPECT_TRUE(ReadFileBytes(path + "/empty").empty());
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The mask can be read only by setting it, so it is put back at once.
        mode_t mask = umask(0);
        umask(mask);
        // With a mask of 022 this expects 0755; a pending folder kept private at 0700 would fail
        // here.
        EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask) << "the mode a new folder gets";
    }
}

TEST(AtomicFolder, AFailedOrDiscardedFolderLeavesNothing) {
    for (TemporaryKind kind : kTemporaryKinds) {
        SCOPED_TRACE(KindName(kind));
        ScopedTemporaryKind temporary(kind);
        TempFolder temp;
        std::string path = temp / "unpacked";
        {
            AtomicFolder discarded;  // destroyed without Commit
            std::string error;
            ASSERT_TRUE(WriteThreeFiles(&discarded, path, &error)) << error;
        }
        EXPECT_TRUE(ListNames(temp.path()).empty());
        int failedAsExpected = WithFileSizeLimit([&] {
            AtomicFolder folder;
            // The limit counts per file: the earlier files of 5, 0 and 4 bytes fit, and 1500 bytes
            // for "big" do not.
            std::string error, piece(1500, 'x');
            return WriteThreeFiles(&folder, path, &error) && folder.StartFile("big", &error) &&
                   !folder.Write(piece.data(), piece.size(), &error) &&
                   error == path + ": cannot write big: File too large";
        });
        EXPECT_EQ(failedAsExpected, 0) << "expected \"cannot write big\"";
        EXPECT_TRUE(ListNames(temp.path()).empty());
    }
}

TEST(AtomicFolder, RefusesAPathThatIsNotANewOrEmptyFolder) {
    TempFolder temp;
    mkdir((temp / "full").c_str(), 0755);
    WriteFileBytes(temp / "full/x", {'x'});
    WriteFileBytes(temp / "file", {'f'});
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    } cases[] = {
        {"a folder with a file in it", temp / "full",
         temp / "full: exists and is not empty; give a new or an empty folder"},
        {"a file", temp / "file", temp / "file: exists and is not a folder; give a new folder"},
        {"a folder whose parent is missing", temp / "gone/new",
         temp / "gone/new: cannot create the folder: No such file or directory"},
    };
    for (const Case& c : cases) {
        for (TemporaryKind kind : kTemporaryKinds) {
            ScopedTemporaryKind temporary(kind);
            // The six rounds share one folder, so a refused Open must leave the tree untouched for
            // the next round too. For "gone/new" this also shows that the missing parent is not
            // created.
            std::map<std::string, std::string> before = SnapshotTree(temp.path());
            AtomicFolder folder;
            std::string error;
            EXPECT_FALSE(folder.Open(c.path, &error)) << c.name;
            EXPECT_EQ(error, c.expected) << c.name << ", " << KindName(kind);
            EXPECT_EQ(SnapshotTree(temp.path()), before) << c.name << ", " << KindName(kind);
        }
    }
}

}  // namespace
