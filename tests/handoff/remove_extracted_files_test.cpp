// The clean-up after the installer: the package files in table order, then the work directory.
#include "handoff/remove_extracted_files.h"

#include <unistd.h>

#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/app_fixture.h"

namespace {

class RemoveExtractedFilesTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
        WritePackageFiles();
    }

    std::vector<std::string> ExpectedWalk() {
        std::vector<std::string> walk;
        for (int row = 0; row < kPayloadFileCount; ++row) {
            walk.push_back("DeleteFileA(" + WorkFile(kPayloadFiles[row].name) + ")");
        }
        walk.push_back("RemoveDirectoryA(" + std::string(kTestWorkDir) + ")");
        return walk;
    }
};

TEST_F(RemoveExtractedFilesTest, DeletesEveryFileInTableOrderThenTheDirectory) {
    RemoveExtractedFiles();
    std::vector<std::string> expected = ExpectedWalk();
    EXPECT_EQ(expected, g_fake.calls)
        << "expected" << Lines(expected) << "\ngot" << Lines(g_fake.calls);
    EXPECT_FALSE(HostFileExists(kTestWorkDir))
        << "expected the work directory gone, got it on disk";
}

struct LeftoverCase {
    const char* name;
    const char* fileInUse;  // a package file that cannot be deleted, or null
    const char* missing;    // a package file already gone, or null
    bool expectDirectoryLeft;
};

class LeftoverTest : public RemoveExtractedFilesTest,
                     public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverTest, WalkGoesOnPastFailures) {
    const LeftoverCase& row = GetParam();
    if (row.missing != nullptr) unlink(HostPath(WorkFile(row.missing)).c_str());
    g_fake.onDeleteFile = [&row](const std::string& path) {
        if (row.fileInUse != nullptr && path == WorkFile(row.fileInUse)) return FALSE;
        return unlink(HostPath(path).c_str()) == 0 ? TRUE : FALSE;
    };

    RemoveExtractedFiles();

    std::vector<std::string> expected = ExpectedWalk();
    EXPECT_EQ(expected, g_fake.calls)
        << row.name << ": expected" << Lines(expected) << "\ngot" << Lines(g_fake.calls);
    for (int i = 0; i < kPayloadFileCount; ++i) {
        const char* name = kPayloadFiles[i].name;
        bool expectLeft = row.fileInUse != nullptr && std::string(name) == row.fileInUse;
        EXPECT_EQ(expectLeft, HostFileExists(WorkFile(name)))
            << row.name << ": " << name << ": expected " << (expectLeft ? "left" : "deleted")
            << ", got " << (expectLeft ? "deleted" : "left");
    }
    EXPECT_EQ(row.expectDirectoryLeft, HostFileExists(kTestWorkDir))
        << row.name << ": expected the directory " << (row.expectDirectoryLeft ? "left" : "gone")
        << ", got it " << (row.expectDirectoryLeft ? "gone" : "left");
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LeftoverCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftoverTest,
    ::testing::Values(
        LeftoverCase{"FirstFileInUseKeepsItAndTheDirectory", "SETUP.EXE", nullptr, true},
        LeftoverCase{"MiddleFileInUseKeepsItAndTheDirectory", "data1.cab", nullptr, true},
        // The watcher has already deleted the lock file; its second deletion fails harmlessly.
        LeftoverCase{"LockFileAlreadyDeleted", nullptr, "_ISDEL.EXE", false}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(RemoveExtractedFilesTest, LeavesTheSpoolFileBesideTheDirectoryAlone) {
    WriteHostFile(std::string(kTestWorkDir) + "unz", "left from a failed deletion");
    RemoveExtractedFiles();
    EXPECT_TRUE(HostFileExists(std::string(kTestWorkDir) + "unz"))
        << "expected the spool file untouched, got it deleted";
    EXPECT_EQ(0, FakeCallsStartingWith("DeleteFileA(C:\\WINDOWS\\qobrutmpunz"))
        << "expected no deletion of the spool file, got one";
}

}  // namespace
