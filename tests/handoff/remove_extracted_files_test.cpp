// The clean-up after the installer: the package files in table order, then the work directory.
#include "handoff/remove_extracted_files.h"

#include <unistd.h>

#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/host/case_names.h"
#include "support/package/package_data.h"
#include "support/win32_fake/program_fixture.h"

namespace {

class RemoveExtractedFilesTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
        WritePackageFiles();
    }
};

// A row leaves at most one file in an unusual state; null in both names means an ordinary
// clean-up.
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
    // Unlinking on the host directly leaves no entry in `g_fake.calls`, so the record compared
    // below holds only what RemoveExtractedFiles did.
    if (row.missing != nullptr) (void)unlink(HostPath(WorkFile(row.missing)).c_str());
    // The file in use is refused without touching the disk. Other paths are really unlinked, so a
    // file that is already gone also answers FALSE, as a failed deletion would.
    g_fake.onDeleteFile = [&row](const std::string& path) {
        if (row.fileInUse != nullptr && path == WorkFile(row.fileInUse)) return FALSE;
        return unlink(HostPath(path).c_str()) == 0 ? TRUE : FALSE;
    };

    RemoveExtractedFiles();

    // The same record is expected for every row: a failed deletion is neither retried nor a reason
    // to stop, and the directory's removal is attempted even when a file remains.
    EXPECT_EQ(PackageRemovalCalls(), g_fake.calls);
    for (int i = 0; i < kPayloadFileCount; ++i) {
        const char* name = kPayloadFiles[i].name;
        bool expectLeft = row.fileInUse != nullptr && std::string(name) == row.fileInUse;
        EXPECT_EQ(expectLeft, HostFileExists(WorkFile(name))) << name;
    }
    // A file still inside keeps the directory, while a file missing from the start does not,
    // although both deletions fail.
    EXPECT_EQ(row.expectDirectoryLeft, HostFileExists(kTestWorkDir));
}

INSTANTIATE_NAMED_CASES(
    Leftovers, LeftoverTest, LeftoverCase,
    ::testing::Values(
        LeftoverCase{"NothingInUseRemovesEverything", nullptr, nullptr, false},
        LeftoverCase{"FirstFileInUseKeepsItAndTheDirectory", kPayloadFiles[0].name, nullptr, true},
        LeftoverCase{"MiddleFileInUseKeepsItAndTheDirectory", kPayloadFiles[2].name, nullptr, true},
        // The watcher has already deleted the lock file; its second deletion fails harmlessly.
        LeftoverCase{"LockFileAlreadyDeleted", nullptr,
                     kPayloadFiles[LockFileRow(kPayloadFiles, kPayloadFileCount)].name, false}));

TEST_F(RemoveExtractedFilesTest, LeavesTheSpoolFileBesideTheDirectoryAlone) {
    WriteHostFile(kTestSpoolPath, "left from a failed deletion");
    RemoveExtractedFiles();
    EXPECT_TRUE(HostFileExists(kTestSpoolPath));
    // The full record shows that the spool file's deletion was not even tried, which its presence
    // on disk alone would not prove.
    EXPECT_EQ(PackageRemovalCalls(), g_fake.calls);
}

}  // namespace
