// Reading input in pieces: a regular file read at any offset, what is no regular file or cannot be
// described, a file that shrinks while it is read, and bytes in memory.
#include "io/file_source.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/file_system.h"
#include "io/shared_folders.h"
#include "support/host/host_files.h"

namespace {

// The file system with the status of an open file that cannot be read.
class StatusFails : public FileSystem {
  public:
    // Only a status asked of an already open descriptor (AT_EMPTY_PATH) fails; lookups by path go
    // to the real file system, so a test gets past opening the file and fails at the step after
    // it.
    int StatAt(int folder, const char* path, struct stat* status, int flags) override {
        if ((flags & AT_EMPTY_PATH) != 0) {
            // The caller's message carries the text of errno, so this value decides the "Value too
            // large for defined data type" that the test expects.
            errno = EOVERFLOW;
            return -1;
        }
        return FileSystem::StatAt(folder, path, status, flags);
    }
};

TEST(FileSource, ReadsAFileAtAnyOffset) {
    TempFolder temp;
    WriteFileBytes(temp / "file", Bytes("0123456789"));
    FileSource file;
    std::string error;
    ASSERT_TRUE(file.Open(temp / "file", &error)) << error;
    EXPECT_EQ(file.Size(), 10u);
    uint8_t bytes[3];
    // Bytes 6 to 8 of the ten digits: the read starts away from 0 and ends before the end of the
    // file, so an ignored offset would give "012" instead.
    ASSERT_TRUE(file.ReadAt(6, bytes, 3, &error)) << error;
    // The buffer has no terminating zero, so the string is built from its two ends.
    EXPECT_EQ(std::string(bytes, bytes + 3), "678");
}

// Opened by the system's path (Open) or walked by the tool (OpenWalked), with the same line.
TEST(FileSource, RefusesWhatIsNoRegularFileWithOneLine) {
    TempFolder temp;
    mkdir((temp / "folder").c_str(), 0755);
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    mkfifo((temp / "pipe").c_str(), 0644);
    WriteFileBytes(temp / "file", Bytes("bytes"));
    (void)symlink("folder", (temp / "to-folder").c_str());
    (void)symlink("gone", (temp / "dangling").c_str());
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    } cases[] = {
        {"missing", temp / "gone", temp / "gone: cannot open: No such file or directory"},
        {"missing folder on the way", temp / "gone/file",
         temp / "gone/file: cannot open: No such file or directory"},
        {"dangling link", temp / "dangling",
         temp / "dangling: cannot open: No such file or directory"},
        {"folder", temp / "folder", temp / "folder: expected a regular file, got a directory"},
        {"folder as dot", temp / "folder/.",
         temp / "folder/.: expected a regular file, got a directory"},
        {"link to a folder", temp / "to-folder",
         temp / "to-folder: expected a regular file, got a directory"},
        {"file with a slash", temp / "file/", temp / "file/: cannot open: Not a directory"},
        {"named pipe", temp / "pipe", temp / "pipe: expected a regular file, got something else"},
    };
    for (const Case& c : cases) {
        for (bool walked : {false, true}) {
            // Made anew for each attempt, so that no open file or message of the previous one can
            // satisfy the checks.
            FileSource file;
            SharedFolderRule rule;
            std::string error;
            EXPECT_FALSE(walked ? file.OpenWalked(c.path, &rule, &error)
                                : file.Open(c.path, &error))
                << c.name;
            EXPECT_EQ(error, c.expected) << c.name << (walked ? ", walked" : "");
        }
    }
}

// The file system with another file renamed over "file" after the walk reached it, just before
// it is opened for reading.
class SwapsBeforeOpen : public FileSystem {
  public:
    // Installs itself for as long as it lives and keeps the file system it replaced, which the
    // destructor puts back.
    explicit SwapsBeforeOpen(const std::string& folder) : m_folder(folder) {
        m_before = SetFileSystem(this);
    }
    ~SwapsBeforeOpen() override {
        (void)SetFileSystem(m_before);
    }
    int OpenAt(int folder, const char* path, int flags, mode_t mode) override {
        // A walk's O_PATH opens do not match, only the later open of "file" for reading without
        // following links. The rename comes before the call is passed on, so that open already
        // gets the other file. A second match would change nothing: "other" is gone by then and
        // the failed rename is ignored.
        if ((flags & O_NOFOLLOW) != 0 && (flags & O_PATH) == 0 && strcmp(path, "file") == 0) {
            (void)rename((m_folder + "/other").c_str(), (m_folder + "/file").c_str());
        }
        return FileSystem::OpenAt(folder, path, flags, mode);
    }

  private:
    std::string m_folder;
    FileSystem* m_before;
};

TEST(FileSource, AWalkedOpenRefusesAFileSwappedInAfterTheWalk) {
    TempFolder temp;
    WriteFileBytes(temp / "file", Bytes("walked"));
    WriteFileBytes(temp / "other", Bytes("swapped in"));
    FileSource file;
    SharedFolderRule rule;
    std::string error;
    {
        // The block ends the swapping before the message is checked.
        SwapsBeforeOpen swaps(temp.path());
        // Both files are regular, so a check of the type alone would let this open succeed; only
        // the file's identity tells them apart.
        EXPECT_FALSE(file.OpenWalked(temp / "file", &rule, &error));
    }
    EXPECT_EQ(error, temp / "file: cannot open: another file took its name while it was opened");
}

TEST(FileSource, ReportsAStatusThatCannotBeRead) {
    TempFolder temp;
    WriteFileBytes(temp / "file", Bytes("0123456789"));
    FileSource file;
    std::string error;
    StatusFails failing;
    // The replacement lives on this stack frame, so the result is kept in a variable and the
    // previous file system put back before anything is checked.
    FileSystem* before = SetFileSystem(&failing);
    bool opened = file.Open(temp / "file", &error);
    (void)SetFileSystem(before);
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, temp / "file: cannot read its status: Value too large for defined data type");
}

TEST(FileSource, SaysSoWhenTheFileHasShrunkSinceItWasOpened) {
    TempFolder temp;
    WriteFileBytes(temp / "file", Bytes("0123456789"));
    FileSource file;
    std::string error;
    ASSERT_TRUE(file.Open(temp / "file", &error)) << error;
    // Truncating by name changes the same file the source holds open, while the size it noted
    // stays 10.
    ASSERT_EQ(truncate((temp / "file").c_str(), 4), 0);
    uint8_t bytes[4];
    // Bytes 2 to 5 lie within the noted 10, but only 2 and 3 are left; a short read has to fail
    // rather than pass half-filled bytes on.
    EXPECT_FALSE(file.ReadAt(2, bytes, 4, &error));
    EXPECT_EQ(error,
              temp / "file: cannot read: the file ends at byte 4, it was 10 bytes when opened");
}

TEST(MemorySource, ReadsInsideItsBytesAndRefusesBeyond) {
    const uint8_t data[] = {1, 2, 3, 4};
    MemorySource memory(data, sizeof data);
    uint8_t bytes[2];
    std::string error;
    // 2 + 2 = 4 is exactly the size, the last range allowed.
    ASSERT_TRUE(memory.ReadAt(2, bytes, 2, &error)) << error;
    EXPECT_EQ(bytes[1], 4);
    // 3 + 2 = 5 passes the end by one; the read is refused although byte 3 exists.
    EXPECT_FALSE(memory.ReadAt(3, bytes, 2, &error));
    EXPECT_EQ(error, "read past the end of the bytes in memory");
    // A null pointer is fine with size 0: the empty read at 0 ends at the size and has nothing to
    // copy.
    MemorySource empty(nullptr, 0);
    EXPECT_TRUE(empty.ReadAt(0, bytes, 0, &error)) << "an empty read of nothing";
}

}  // namespace
