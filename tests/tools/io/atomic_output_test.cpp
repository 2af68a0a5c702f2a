// Atomic output: a file that replaces the old one whole, a folder of files that appears whole,
// with either kind of pending file, and what a failure or a discard leaves.
#include "io/atomic_output.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/host/case_names.h"
#include "support/host/dead_run.h"
#include "support/host/host_files.h"
#include "support/host/second_account.h"
#include "support/host/tool_output.h"

namespace {

// Tests loop over this table, so an expectation inside such a loop has to hold for both kinds.
// Whatever is true of one kind only needs its own check on `kind`, as the folder test does for the
// partial name.
const TemporaryKind kTemporaryKinds[] = {TemporaryKind::kUnnamedWherePossible,
                                         TemporaryKind::kNamed};

// Gives the words for SCOPED_TRACE and failure messages. Anything but kNamed reads as unnamed, so
// a third kind would need its own branch here.
const char* KindName(TemporaryKind kind) {
    return kind == TemporaryKind::kNamed ? "named pending files" : "unnamed pending files";
}

// Runs `work` in a child that may write at most 1000 bytes per file, so that a larger write
// fails (EFBIG rather than the default SIGXFSZ). Returns the child's exit code.
int WithFileSizeLimit(const std::function<bool()>& work) {
    // The limit is set in a child because it would otherwise hold for the rest of the test
    // process, and an unprivileged process cannot raise its hard limit again. The child works on a
    // copy of memory: what `work` writes to captured variables never reaches the parent, only the
    // exit code does.
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // `work` has returned by now, so its local output objects are destroyed and have cleaned
        // up on disk. _exit then skips the destructors of the objects the child copied from the
        // parent, above all the TempFolder, which would delete the folder the parent still looks
        // at.
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no exit code can be, so a crash is never taken for
    // the 0 of success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the folder `path` with the files "a" ("alpha"), "empty" (no bytes) and "b" ("beta").
bool WriteThreeFiles(AtomicFolder* folder, const std::string& path, std::string* error) {
    // The chain stops at the first step that fails, and `error` then holds that step's message.
    // "empty" is started and followed at once by the next StartFile, which covers a file that
    // never sees a Write. There is no Commit here, so a caller can look at the pending state,
    // discard it or commit it.
    return folder->Open(path, error) && folder->StartFile("a", error) &&
           folder->Write("alpha", 5, error) && folder->StartFile("empty", error) &&
           folder->StartFile("b", error) && folder->Write("beta", 4, error);
}

// The first half needs a file system with unnamed files. It lists the folder between Write and
// Commit, when a named pending file would show.
TEST(AtomicFile, ShowsNothingInTheFolderUntilCommittedWhenTheFileSystemAllows) {
    TempFolder temp;
    std::string path = temp / "image.exe", error;
    AtomicFile unnamed(ToolPartials());
    ASSERT_TRUE(unnamed.Open(path, &error)) << error;
    ASSERT_TRUE(unnamed.Write("new", 3, &error)) << error;
    // GTEST_SKIP returns from the whole test, so the named half below is not reached either on
    // such a file system. The check has to come before the listing, which would find a named
    // pending file there.
    if (!unnamed.unnamed()) GTEST_SKIP() << temp.path() << " has no unnamed files (O_TMPFILE)";
    EXPECT_TRUE(ListNames(temp.path()).empty());
    ASSERT_TRUE(unnamed.Commit(&error)) << error;
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'n', 'e', 'w'}));

    // The named kind, as on a file system without unnamed files: a name that says what it is,
    // gone again when the output is discarded.
    ScopedTemporaryKind temporary(TemporaryKind::kNamed);
    AtomicFile named(ToolPartials());
    ASSERT_TRUE(named.Open(path, &error)) << error;
    std::vector<std::string> names = ListNames(temp.path());
    // Two names: the image.exe committed above and the pending file. "image.exe" is a prefix of
    // the other name and so sorts first, which makes names[1] the pending one.
    ASSERT_EQ(names.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The rest
    // of the name differs from run to run and is left open.
    EXPECT_EQ(names[1].rfind("image.exe.pack_image-partial-", 0), 0u) << names[1];
    named.Discard();
    // The file committed in the first half is still there, so the discard removed the pending name
    // and nothing else.
    EXPECT_EQ(ListNames(temp.path()), std::vector<std::string>{"image.exe"});
}

// Four rounds: each kind of pending file, with and without an old file. Every round tries a
// discard by the destructor first and then a write that fails halfway.
TEST(AtomicFile, AFailedOrDiscardedOutputLeavesTheOldFileOrNothing) {
    for (TemporaryKind kind : kTemporaryKinds) {
        for (bool oldExists : {false, true}) {
            SCOPED_TRACE(std::string(KindName(kind)) + (oldExists ? ", an old file" : ", none"));
            ScopedTemporaryKind temporary(kind);
            TempFolder temp;
            std::string path = temp / "out.bin";
            if (oldExists) WriteFileBytes(path, {'o', 'l', 'd'});
            // Either empty or just "out.bin", so the same comparison below covers both rounds.
            std::vector<std::string> before = ListNames(temp.path());
            {
                AtomicFile discarded(ToolPartials());  // destroyed without Commit
                std::string error;
                ASSERT_TRUE(discarded.Open(path, &error)) << error;
                ASSERT_TRUE(discarded.Write("new", 3, &error)) << error;
            }
            EXPECT_EQ(ListNames(temp.path()), before);
            // Exit code 0 means the failure came exactly where expected. The first 600 bytes fit
            // under the limit of 1000; the second piece would bring the file to 1200, so that
            // Write must return false with the text of EFBIG. If Open or the first Write fails,
            // the code is 1.
            int failedAsExpected = WithFileSizeLimit([&] {
                // Declared inside the lambda so that its destructor runs in the child before
                // _exit. Without that the pending file of the named kind would stay and the
                // listing below would differ.
                AtomicFile out(ToolPartials());
                std::string error, piece(600, 'x');
                return out.Open(path, &error) && out.Write(piece.data(), piece.size(), &error) &&
                       !out.Write(piece.data(), piece.size(), &error) &&
                       error.find("out.bin: cannot write the output: File too large") !=
                           std::string::npos;
            });
            EXPECT_EQ(failedAsExpected, 0) << "expected \"cannot write the output\"";
            EXPECT_EQ(ListNames(temp.path()), before);
            if (oldExists) {
                // The list of names would look the same if the old file had been cut short or
                // overwritten, so its bytes are checked too.
                EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
            }
        }
    }
}

TEST(AtomicFile, CommitNamesTheStepThatFailed) {
    TempFolder temp;
    std::string error;
    // One object serves the whole test: after a failed Open, and after a failed Commit, it must be
    // possible to open it again.
    AtomicFile out(ToolPartials());
    EXPECT_FALSE(out.Open(temp / "missing/out.bin", &error));
    // The / binds tighter than the +, so the path is built first and the message text is appended
    // to it. The other expected messages in these tests rely on the same order.
    EXPECT_EQ(error, temp / "missing/out.bin" +
                         ": cannot create the output beside it: No such file or directory");

    // A folder has taken the name since Open: Commit refuses it as Open would, and it stays.
    for (TemporaryKind kind : kTemporaryKinds) {
        SCOPED_TRACE(KindName(kind));
        ScopedTemporaryKind temporary(kind);
        std::string path = temp / "out.bin";
        ASSERT_TRUE(out.Open(path, &error)) << error;
        ASSERT_TRUE(out.Write("new", 3, &error)) << error;
        // The folder is made after Open has accepted the path, so only Commit can notice it. It is
        // removed again at the end of the round, or the next kind's Open would already refuse the
        // path.
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        WriteFileBytes(path + "/keep", {'k'});
        EXPECT_FALSE(out.Commit(&error));
        EXPECT_EQ(error, path + ": expected a regular file, got a directory");
        // `out` is still alive here, so the pending file must have been removed by the failed
        // Commit itself and not by the destructor.
        EXPECT_EQ(ListNames(temp.path()), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(ListNames(path), std::vector<std::string>{"keep"});
        (void)unlink((path + "/keep").c_str());
        (void)rmdir(path.c_str());
    }
}

// Looks at the parent folder before and after Commit: first the final name must be missing, then
// it must be the only name there, so the partial folder is gone or has become the final one.
TEST(AtomicFolder, AppearsWholeWithItsFilesOnlyOnCommit) {
    for (TemporaryKind kind : kTemporaryKinds) {
        SCOPED_TRACE(KindName(kind));
        ScopedTemporaryKind temporary(kind);
        TempFolder temp;
        std::string path = temp / "unpacked", error;
        AtomicFolder folder(ToolPartials());
        ASSERT_TRUE(WriteThreeFiles(&folder, path, &error)) << error;
        EXPECT_FALSE(FileExists(path)) << "the folder appeared before Commit";
        std::vector<std::string> names = ListNames(temp.path());
        // Only the named kind is held to one partial name beside the target. For the other kind
        // the test asks no more than that the final name is not there yet.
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
        // umask can only be read by setting it, so it is set to 0 and put back at once. No file
        // may be created between the two calls, or it would get wider permissions than the user's.
        mode_t mask = umask(0);
        umask(mask);
        // With a umask of 022 this expects 0777 & ~022 = 0755, the same as a plain mkdir would
        // give.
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
            AtomicFolder discarded(ToolPartials());  // destroyed without Commit
            std::string error;
            ASSERT_TRUE(WriteThreeFiles(&discarded, path, &error)) << error;
        }
        EXPECT_TRUE(ListNames(temp.path()).empty());
        // The limit counts per file, so the three small files go through and only "big" fails,
        // with 1500 bytes in one Write against a limit of 1000. The whole message is compared: it
        // must give the folder's path and the name of the file inside it.
        int failedAsExpected = WithFileSizeLimit([&] {
            AtomicFolder folder(ToolPartials());
            std::string error, piece(1500, 'x');
            return WriteThreeFiles(&folder, path, &error) && folder.StartFile("big", &error) &&
                   !folder.Write(piece.data(), piece.size(), &error) &&
                   error == path + ": cannot write big: File too large";
        });
        EXPECT_EQ(failedAsExpected, 0) << "expected \"cannot write big\"";
        EXPECT_TRUE(ListNames(temp.path()).empty());
    }
}

// Each refusal must come from Open, before any file is started. The table is built at run time
// because its paths and messages contain the temporary folder's path.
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
            // Taken anew for each round, so a change is reported under the case and kind that made
            // it. For the missing parent it also shows that "gone" was not created on the way.
            std::map<std::string, std::string> before = SnapshotTree(temp.path());
            AtomicFolder folder(ToolPartials());
            std::string error;
            EXPECT_FALSE(folder.Open(c.path, &error)) << c.name;
            EXPECT_EQ(error, c.expected) << c.name << ", " << KindName(kind);
            EXPECT_EQ(SnapshotTree(temp.path()), before) << c.name << ", " << KindName(kind);
        }
    }
}

// Things that are not plain files, each made at a path in a test's own folder. Devices are made
// with mknod, which needs root; `made` is false when they cannot be.
struct NonPlainCase {
    // Also used as a file name in the folder test, where all the things share one folder, so the
    // names must differ and hold no slash.
    const char* name;
    const char* kind;  // as the refusal names it
    // Returns false when the thing cannot be made here; the tests then go on to the next one and
    // do not fail.
    std::function<bool(const std::string& path)> make;
};

// Binding a Unix socket to a path creates the socket's file. The file stays after the descriptor
// is closed, so the test finds a socket there with nobody listening.
bool MakeSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating zero: a path exactly as long as sun_path is already
    // too long, hence >= and not >.
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    bool bound = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    (void)close(fd);
    return bound;
}

// The `kind` texts are compared word for word with the error, article included, and the folder
// test finds its exception by the text "a directory". Change a text here and both places have to
// follow.
const NonPlainCase kNonPlain[] = {
    {"CharacterDevice", "a character device",
     [](const std::string& path) {
         return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     }},
    {"BlockDevice", "a block device",
     [](const std::string& path) {
         return mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
     }},
    {"NamedPipe", "a named pipe",
     [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }},
    {"Socket", "a socket", MakeSocket},
    {"Directory", "a directory",
     [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }},
};

TEST(AtomicFile, RefusesWhatIsNotAPlainFileDirectlyOrThroughALinkAndTouchesNothing) {
    for (const NonPlainCase& c : kNonPlain) {
        for (bool throughLink : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throughLink ? " through a link" : ""));
            TempFolder temp;
            std::string thing = temp / "thing";
            if (!c.make(thing)) {
                printf("skipped %s: cannot make it here (%s)\n", c.name, strerror(errno));
                // Goes on with the next round, where GTEST_SKIP would end the test for the
                // remaining kinds too.
                continue;
            }
            std::string path = thing, expected = thing;
            if (throughLink) {
                path = temp / "link";
                ASSERT_EQ(symlink("thing", path.c_str()), 0);
                // The link holds the relative text "thing", but the message must show the full
                // path it leads to.
                expected = path + " -> " + temp / "thing";
            }
            std::map<std::string, std::string> before = SnapshotTree(temp.path());
            AtomicFile out(ToolPartials());
            std::string error;
            // Open must recognise the thing without opening it for writing in the usual way: on a
            // named pipe without a reader such an open blocks, and the test would hang here
            // instead of failing.
            EXPECT_FALSE(out.Open(path, &error));
            EXPECT_EQ(error, expected + ": expected a regular file, got " + c.kind);
            EXPECT_EQ(SnapshotTree(temp.path()), before);
        }
    }
}

TEST(AtomicFile, ALinkStaysALinkAndTheFileItLeadsToIsReplaced) {
    TempFolder temp;
    mkdir((temp / "real").c_str(), 0755);
    WriteFileBytes(temp / "real/image.exe", {'o', 'l', 'd'});
    // A chain: a relative link to an absolute link to the file, in another folder.
    ASSERT_EQ(symlink((temp / "real/image.exe").c_str(), (temp / "real/absolute").c_str()), 0);
    ASSERT_EQ(symlink("real/absolute", (temp / "image.exe").c_str()), 0);
    // And a link to a file that does not exist yet, in a folder that does.
    ASSERT_EQ(symlink("real/new.exe", (temp / "new.exe").c_str()), 0);
    for (TemporaryKind kind : kTemporaryKinds) {
        SCOPED_TRACE(KindName(kind));
        ScopedTemporaryKind temporary(kind);
        // "image.exe" goes through two links to a file that exists, "new.exe" through one link to
        // a name that is still free. Both are opened by the link's path, never by the file's.
        for (const char* name : {"image.exe", "new.exe"}) {
            AtomicFile out(ToolPartials());
            std::string error;
            ASSERT_TRUE(out.Open(temp / name, &error)) << error;
            ASSERT_TRUE(out.Write("new", 3, &error)) << error;
            ASSERT_TRUE(out.Commit(&error)) << error;
        }
        EXPECT_EQ(ReadFileBytes(temp / "real/image.exe"), Bytes("new"));
        EXPECT_EQ(ReadFileBytes(temp / "real/new.exe"), Bytes("new"));
        std::map<std::string, std::string> tree = SnapshotTree(temp.path());
        // SnapshotTree gives a link as "-> " and the text stored in it, under its path from the
        // root of the tree. Comparing that text shows that the links were not replaced by files or
        // rewritten.
        EXPECT_EQ(tree["/image.exe"], "-> real/absolute");
        EXPECT_EQ(tree["/new.exe"], "-> real/new.exe");
        EXPECT_EQ(tree["/real/absolute"], "-> " + temp / "real/image.exe");
        // An exact list, so it also shows that no pending file was left in the folder the links
        // lead to. new.exe is removed afterwards so that its link leads to nothing again in the
        // next round.
        EXPECT_EQ(ListNames(temp / "real"),
                  (std::vector<std::string>{"absolute", "image.exe", "new.exe"}));
        (void)unlink((temp / "real/new.exe").c_str());
    }

    // A link into a folder that does not exist, and a loop of links.
    ASSERT_EQ(symlink("gone/image.exe", (temp / "dangling").c_str()), 0);
    // A link to itself, the shortest loop; following it fails with ELOOP, whose text ends the
    // expected message.
    ASSERT_EQ(symlink("loop", (temp / "loop").c_str()), 0);
    std::map<std::string, std::string> before = SnapshotTree(temp.path());
    AtomicFile out(ToolPartials());
    std::string error;
    EXPECT_FALSE(out.Open(temp / "dangling", &error));
    // The relative target is resolved against the folder the link is in, so the message shows
    // temp.path() + "/gone/image.exe" and not the text of the link.
    EXPECT_EQ(error, temp / "dangling -> " + temp.path() +
                         "/gone/image.exe: cannot create the output beside it: No such file or "
                         "directory");
    EXPECT_FALSE(out.Open(temp / "loop", &error));
    EXPECT_EQ(error, temp / "loop: cannot follow the link: Too many levels of symbolic links");
    EXPECT_EQ(SnapshotTree(temp.path()), before);
}

TEST(AtomicFile, AReplacedFileKeepsItsModeOwnerAndGroupAndANewOneGetsTheUmasks) {
    // The permission bits stay; the set-user-ID, set-group-ID and sticky bits do not, since an
    // image shipped with them would run with its owner's rights.
    const mode_t kModes[][2] = {{0640, 0640}, {02750, 0750}, {06777, 0777}, {01755, 0755}};
    for (TemporaryKind kind : kTemporaryKinds) {
        // Each pair is the old file's mode and the mode expected after the replacement, which is
        // the first & 0777: 02750 becomes 0750 and 06777 becomes 0777.
        for (const auto& mode : kModes) {
            // to_string prints the mode in decimal, so 0640 shows up as "mode 416" in a failure.
            SCOPED_TRACE(std::string(KindName(kind)) + ", mode " + std::to_string(mode[0]));
            ScopedTemporaryKind temporary(kind);
            TempFolder temp;
            std::string old = temp / "old.exe", fresh = temp / "new.exe", error;
            WriteFileBytes(old, {'o', 'l', 'd'});
            // Only root can give a file away, so without root the owner checks are left out and
            // the mode checks still run. The ids need no accounts behind them, since chown takes
            // plain numbers.
            bool chowned = geteuid() == 0 && chown(old.c_str(), 1234, 2345) == 0;
            ASSERT_EQ(chmod(old.c_str(), mode[0]), 0);  // after chown, which clears set-id bits
            for (const std::string& path : {old, fresh}) {
                AtomicFile out(ToolPartials());
                ASSERT_TRUE(out.Open(path, &error)) << error;
                ASSERT_TRUE(out.Write("new", 3, &error)) << error;
                ASSERT_TRUE(out.Commit(&error)) << error;
            }
            struct stat info;
            ASSERT_EQ(stat(old.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode[1]);
            if (chowned) {
                EXPECT_EQ(info.st_uid, 1234u);
                EXPECT_EQ(info.st_gid, 2345u);
            }
            ASSERT_EQ(stat(fresh.c_str(), &info), 0);
            mode_t mask = umask(0);
            umask(mask);
            // The new file has no old mode to take over: with a umask of 022 it gets 0666 & ~022 =
            // 0644.
            EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
        }
    }
}

TEST(AtomicFile, RemovesThePartialFilesOfItsPathLeftByDeadRunsOnly) {
    TempFolder temp;
    // The parent of this test process is still running while the test does, so its id stands for a
    // live run; EndedProcess gives an id that belongs to no running one.
    std::string dead = std::to_string(EndedProcess()), alive = std::to_string(getppid());
    const std::vector<std::string> kept = {
        "image.exe",
        "image.exe.pack_image-partial-" + alive + "-Abc123",  // a run still going
        "other.exe.pack_image-partial-" + dead + "-Abc123",   // another output's
        "image.exe.pack_image-partial-Abc123",                // no process id: not this tool's
    };
    for (const std::string& name : kept) WriteFileBytes(temp / name, {'k'});
    (void)LeaveDeadRunPartial(temp.path(), "image.exe", DeadRunPartial::kFile, {'s'});
    AtomicFile out(ToolPartials());
    std::string error;
    ASSERT_TRUE(out.Open(temp / "image.exe", &error)) << error;
    // Nothing was written, so an empty file takes the place of image.exe. Its name therefore stays
    // in the expected list, and only the names are compared.
    ASSERT_TRUE(out.Commit(&error)) << error;
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListNames(temp.path()), expected);
}

TEST(AtomicFolder, FillsAnExistingEmptyFolderInPlaceAndKeepsWhatItHad) {
    for (TemporaryKind kind : kTemporaryKinds) {
        SCOPED_TRACE(KindName(kind));
        ScopedTemporaryKind temporary(kind);
        TempFolder temp;
        std::string path = temp / "private", error;
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        bool chowned = geteuid() == 0 && chown(path.c_str(), 1234, 2345) == 0;
        // chmod sets exactly these bits, where the mode given to mkdir is cut by the umask. The
        // set-group-ID bit makes new files in the folder take its group, which the check on "a"
        // below relies on.
        ASSERT_EQ(chmod(path.c_str(), 02770), 0);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        // A link to it, with a trailing slash as users type it, reaches the same folder.
        ASSERT_EQ(symlink("private", (temp / "link").c_str()), 0);
        AtomicFolder folder(ToolPartials());
        ASSERT_TRUE(WriteThreeFiles(&folder, temp / "link/", &error)) << error;
        // With unnamed pending files there may be no names at all, and the loop then checks
        // nothing. Any name that does show must be a partial one carrying this process's id.
        for (const std::string& name : ListNames(path)) {
            EXPECT_NE(name.find(".pack_image-partial-" + std::to_string(getpid()) + "-"),
                      std::string::npos)
                << "before Commit only partial files: " << name;
        }
        ASSERT_TRUE(folder.Commit(&error)) << error;
        EXPECT_EQ(ListNames(path), (std::vector<std::string>{"a", "b", "empty"}));
        EXPECT_EQ(ReadFileBytes(path + "/a"), Bytes("alpha"));
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        // A folder renamed over the old one could copy its mode and owner but would have another
        // inode number.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the folder itself, not a new one";
        EXPECT_EQ(after.st_mode & 07777, 02770u);
        if (chowned) {
            EXPECT_EQ(after.st_uid, 1234u);
            EXPECT_EQ(after.st_gid, 2345u);
            ASSERT_EQ(stat((path + "/a").c_str(), &after), 0);
            EXPECT_EQ(after.st_gid, 2345u) << "the setgid folder's group";
        }
        EXPECT_EQ(SnapshotTree(temp.path())["/link"], "-> private");
    }
}

TEST(AtomicFolder, AFailureInAnExistingFolderLeavesItEmpty) {
    for (TemporaryKind kind : kTemporaryKinds) {
        SCOPED_TRACE(KindName(kind));
        ScopedTemporaryKind temporary(kind);
        TempFolder temp;
        std::string path = temp / "empty";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        {
            AtomicFolder discarded(ToolPartials());
            std::string error;
            // The block ends without Commit, so the destructor has to empty the folder while
            // leaving the folder itself, which was there before.
            ASSERT_TRUE(WriteThreeFiles(&discarded, path, &error)) << error;
        }
        EXPECT_TRUE(ListNames(path).empty());
        // A file of one of the names appears while it is written: nothing is put in place.
        AtomicFolder folder(ToolPartials());
        std::string error;
        ASSERT_TRUE(WriteThreeFiles(&folder, path, &error)) << error;
        // Written after Open found the folder empty and before Commit puts the files in place, so
        // Commit is the first step that can meet the clash.
        WriteFileBytes(path + "/b", {'x'});
        EXPECT_FALSE(folder.Commit(&error));
        EXPECT_EQ(error, path + ": cannot write b: File exists");
        // "a" and "empty" have no clash, yet neither may remain: if Commit had already placed one,
        // it must have taken it back. `folder` is still alive, so the destructor had no part in
        // this.
        EXPECT_EQ(ListNames(path), std::vector<std::string>{"b"});
        EXPECT_EQ(ReadFileBytes(path + "/b"), Bytes("x"));
    }
}

TEST(AtomicFolder, RemovesPartialsOfDeadRunsBesideAndInsideAndRefusesNonFolders) {
    TempFolder temp;
    (void)LeaveDeadRunPartial(temp.path(), "unpacked", DeadRunPartial::kFolder, {'s'});
    mkdir((temp / "empty").c_str(), 0755);
    (void)LeaveDeadRunPartial(temp / "empty", "setup.exe", DeadRunPartial::kFile, {'s'});
    for (const char* name : {"unpacked", "empty"}) {
        AtomicFolder folder(ToolPartials());
        std::string error;
        // For "unpacked" the dead run's partial folder lies beside the path. For "empty" a partial
        // file lies inside it, so the folder must still count as empty, although the partial was
        // meant for an output of another name.
        ASSERT_TRUE(folder.Open(temp / name, &error)) << error;
        ASSERT_TRUE(folder.Commit(&error)) << error;
    }
    EXPECT_EQ(ListNames(temp.path()), (std::vector<std::string>{"empty", "unpacked"}));
    EXPECT_TRUE(ListNames(temp / "empty").empty());

    for (const NonPlainCase& c : kNonPlain) {
        // An empty directory is a valid target for AtomicFolder, so it is no case for a refusal
        // here.
        if (strcmp(c.kind, "a directory") == 0) continue;
        std::string thing = temp / c.name, link = thing + "-link";
        if (!c.make(thing)) continue;
        ASSERT_EQ(symlink(c.name, link.c_str()), 0);
        for (const std::string& path : {thing, link}) {
            AtomicFolder folder(ToolPartials());
            std::string error;
            EXPECT_FALSE(folder.Open(path, &error));
            // The link's text is just the name of the thing, but the message is expected to show
            // the full path behind the arrow, as for AtomicFile.
            std::string shown = path == link ? link + " -> " + thing : thing;
            EXPECT_EQ(error, shown + ": exists and is not a folder; give a new folder");
        }
    }
}

// As root: an empty folder that is a mount point (a small tmpfs in a mount namespace of a child)
// is filled in place; it cannot be replaced.
TEST(AtomicFolder, FillsAnEmptyMountPoint) {
    TempFolder temp;
    std::string point = temp / "mounted";
    mkdir(point.c_str(), 0755);
    pid_t child = fork();
    if (child == 0) {
        // unshare gives the child its own mount table, and making "/" private, recursively, keeps
        // the tmpfs from spreading back to the parent's. The mount disappears with the child, so
        // the parent can remove the temporary folder without unmounting.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", point.c_str(), "tmpfs", 0, "size=256k") != 0) {
            // Any code but 0 and 1 would do, as those report the result of the test proper. The
            // parent turns this one into a skip, since a skip made in the child would not reach
            // it.
            _exit(77);
        }
        AtomicFolder folder(ToolPartials());
        std::string error;
        bool written = WriteThreeFiles(&folder, point, &error) && folder.Commit(&error);
        if (!written) fprintf(stderr, "%s\n", error.c_str());
        // The files must be listed in the child, because the parent sees only the bare folder
        // under the mount.
        _exit(written && ListNames(point) == std::vector<std::string>{"a", "b", "empty"} ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: needs root and mount rights";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// An output in a folder that another account can write, after that account prepared it: the
// refusal (one line naming the link or file, its owner and the reason) with nothing touched, or
// the output written where the rules let it go.
struct SharedOutputCase {
    const char* name;
    bool folder;       // an AtomicFolder, else an AtomicFile
    const char* path;  // in the shared folders' root
    // What the second account does first, with the folders' paths.
    std::function<bool(const SharedFolders& shared)> prepare;
    // Only the start of the message is compared, so a row may stop early. VICTIM, ROOT and UID are
    // replaced by the real values before the comparison, each once, so a row must not use the same
    // word twice.
    const char* refusal;          // the start of the error after `named`, or "" when written
    // Needed where a folder on the way is the planted link: for "sticky/dir/package.exe" the
    // message starts with "sticky/dir". The default lets the other rows leave it out.
    const char* named = nullptr;  // what the refusal names first, when not the path
};

// `target` goes into the link as it stands, so a relative one such as "real.exe" is looked up in
// the link's own folder.
bool Plant(const std::string& target, const std::string& link) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

// The chmod comes after the write so that the umask does not cut the mode and the write does not
// clear the set-id bits. Called through AsSecondAccount, so the file belongs to that account.
bool MakeFile(const std::string& path, mode_t mode) {
    WriteFileBytes(path, Bytes("theirs"));
    return chmod(path.c_str(), mode) == 0;
}

// A refusal starts right after the path it names: with " -> " for a link, with ": " for a file or
// folder. Rows with "" must succeed. Both AtomicFolder rows are refusals, which lets the end of
// the test read every written path as a file.
const SharedOutputCase kSharedOutputs[] = {
    {"PlantedLinkAsAFile", false, "sticky/package.exe",
     [](const SharedFolders& s) { return Plant(s.secret, s.sticky + "/package.exe"); },
     " -> VICTIM/secret: a link of user UID in the shared folder ROOT/sticky"},
    {"PlantedLinkOnTheWay", false, "sticky/dir/package.exe",
     [](const SharedFolders& s) { return Plant(s.victim, s.sticky + "/dir"); },
     " -> VICTIM: a link of user UID in the shared folder ROOT/sticky", "sticky/dir"},
    {"PlantedLinkAsAFolder", true, "sticky/out",
     [](const SharedFolders& s) { return Plant(s.victim + "/.ssh", s.sticky + "/out"); },
     " -> VICTIM/.ssh: a link of user UID in the shared folder ROOT/sticky"},
    {"AnotherAccountsFile", false, "sticky/package.exe",
     [](const SharedFolders& s) { return MakeFile(s.sticky + "/package.exe", 06777); },
     ": a file of user UID in the shared folder ROOT/sticky (sticky and writable by all, owned by "
     "user 0 (root)): only files of the running user or of the folder's owner are replaced "
     "there"},
    {"AnotherAccountsEmptyFolder", true, "sticky/out",
     [](const SharedFolders& s) { return mkdir((s.sticky + "/out").c_str(), 0777) == 0; },
     ": a folder of user UID in the shared folder ROOT/sticky (sticky and writable by all, owned "
     "by user 0 (root)): only folders of the running user or of the folder's owner are filled "
     "there"},
    // The shared folder's owner may: the kernel's rule, which only a third account breaks.
    {"TheFolderOwnersLink", false, "theirs/package.exe",
     [](const SharedFolders& s) { return Plant("real.exe", s.theirs + "/package.exe"); }, ""},
    {"TheFolderOwnersFile", false, "theirs/package.exe",
     [](const SharedFolders& s) { return MakeFile(s.theirs + "/package.exe", 0644); }, ""},
    // Without the sticky bit another account's link is not followed either, but anyone may
    // rename anything there, so a file is replaced (keeping its owner, without set-id bits).
    {"PlantedLinkInAFolderWithoutTheStickyBit", false, "open/package.exe",
     [](const SharedFolders& s) { return Plant(s.secret, s.open + "/package.exe"); },
     " -> VICTIM/secret: a link of user UID in the shared folder ROOT/open (writable by all"},
    {"AFileInAFolderWithoutTheStickyBit", false, "open/package.exe",
     [](const SharedFolders& s) { return MakeFile(s.open + "/package.exe", 06777); }, ""},
};

class SharedOutput : public testing::TestWithParam<SharedOutputCase> {};

TEST_P(SharedOutput, IsRefusedWithOneLineOrWrittenWhereTheRulesLetIt) {
    std::string why;
    if (!CanActAsSecondAccount(&why)) GTEST_SKIP() << why;
    const SharedOutputCase& c = GetParam();
    TempFolder temp;
    SharedFolders shared = MakeSharedFolders(temp.path());
    ASSERT_TRUE(AsSecondAccount([&] { return c.prepare(shared); })) << "could not prepare it";
    // Taken after the second account's preparation, so the planted link or file belongs to the
    // state that must not change.
    std::map<std::string, std::string> before = SnapshotTree(temp.path());
    const std::string path = temp / c.path;
    std::string error;
    bool written;
    // Each output lives only in its own block, so its destructor has run before the tree is
    // compared below. The refusal may come from any step of the chain; `error` carries it out.
    if (c.folder) {
        AtomicFolder out(ToolPartials());
        written = WriteThreeFiles(&out, path, &error) && out.Commit(&error);
    } else {
        AtomicFile out(ToolPartials());
        written = out.Open(path, &error) && out.Write("new", 3, &error) && out.Commit(&error);
    }
    if (*c.refusal != 0) {
        std::string expected = c.refusal;
        for (const auto& word :
             {std::make_pair(std::string("VICTIM"), shared.victim),
              std::make_pair(std::string("ROOT"), temp.path()),
              std::make_pair(std::string("UID"), std::to_string(SecondAccountUid()))}) {
            size_t at = expected.find(word.first);
            if (at != std::string::npos) expected.replace(at, word.first.size(), word.second);
        }
        const std::string named = c.named != nullptr ? temp / c.named : path;
        EXPECT_FALSE(written);
        EXPECT_EQ(error.substr(0, named.size()), named) << error;
        // Compares as many characters as `expected` has and leaves the rest of the message open.
        EXPECT_EQ(error.substr(named.size(), expected.size()), expected) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(SnapshotTree(temp.path()), before) << "expected everything as it was";
        return;
    }
    ASSERT_TRUE(written) << error;
    struct stat info;
    // stat follows links, so in the row with the folder owner's link this looks at real.exe, the
    // file that was written through it.
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask covers set-user-ID, set-group-ID and sticky. The row in the open folder starts from
    // a file with mode 06777, so this fails if its old mode is taken over whole.
    EXPECT_EQ(info.st_mode & 07000, 0u) << "no set-id or sticky bit";
    EXPECT_EQ(ReadFileBytes(path), Bytes("new"));
}

INSTANTIATE_NAMED_CASES(Shared, SharedOutput, SharedOutputCase, testing::ValuesIn(kSharedOutputs));

// The first link lacks several folders on the way to its target; the second lacks only the last
// one, which a single mkdir could make. Both must be refused all the same.
TEST(AtomicFolder, RefusesALinkThatLeadsToNothingAndMakesNoFolder) {
    TempFolder temp;
    ASSERT_EQ(symlink("made/by/nobody", (temp / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("made", (temp / "dangling-here").c_str()), 0);
    for (const char* name : {"dangling", "dangling-here"}) {
        std::map<std::string, std::string> before = SnapshotTree(temp.path());
        AtomicFolder folder(ToolPartials());
        std::string error;
        // Any step may refuse, as long as the chain as a whole does not succeed.
        EXPECT_FALSE(WriteThreeFiles(&folder, temp / name, &error) && folder.Commit(&error));
        EXPECT_NE(error.find(temp / name + " -> "), std::string::npos) << error;
        // Shows that neither "made" nor a partial folder is left, with `folder` still alive, so
        // the failed call cleaned up by itself.
        EXPECT_EQ(SnapshotTree(temp.path()), before) << name;
    }
}

}  // namespace
