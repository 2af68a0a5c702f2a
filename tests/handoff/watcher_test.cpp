// The watcher, driven one tick at a time through scripted answers of the lock probe, the lock
// file's deletion, the window searches and the waits (which return at once here).
#include "handoff/watcher.h"

#include <unistd.h>

#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/case_names.h"
#include "support/desktop_model.h"
#include "support/program_fixture.h"

namespace {

const std::string kCloseProbe = std::string("CloseHandle(") + kTestLockFilePath + ")";
const std::string kDeleteLock = std::string("DeleteFileA(") + kTestLockFilePath + ")";
const char kFindSetup[] = "FindWindowA(#32770, Setup)";
const char kFindInstallShield[] = "FindWindowA(InstallShield_Win, NULL)";

std::vector<std::string> CleanUpAndQuit() {
    return Concat(PackageRemovalCalls(), {"PostQuitMessage(0)"});
}

const TopWindow kSetupDialog = {"#32770", "Setup"};
const TopWindow kInstallShieldWindow = {"InstallShield_Win", "Velmora Tonalis"};

const DWORD kDeletes = 0;  // the lock file's deletion works

struct WatchStepCase {
    const char* name;
    bool lockSeenBefore;
    bool probeOpens;          // the exclusive open of the lock file works
    DWORD lockDeletionError;  // why the deletion fails, or kDeletes
    std::vector<DesktopSnapshot> desktop;
    std::vector<std::string> expectedCalls;  // the whole record of the step
    bool expectedLockSeenAfter;
};

std::vector<WatchStepCase> WatchStepCases() {
    std::vector<std::string> windowsGone = {kDeleteLock, kFindSetup, kFindInstallShield};
    return {
        {"AwaitingLockProbeOpensClosesTheHandleOnly",
         false,
         true,
         kDeletes,
         {},
         {LockProbeCall(), kCloseProbe},
         false},
        {"AwaitingLockProbeFailsSetsFlagAndPausesWithoutDeleting",
         false,
         false,
         kDeletes,
         {},
         {LockProbeCall(), "Sleep(5000)"},
         true},
        {"AwaitingReleaseFileInUseDoesNothingElse",
         true,
         false,
         kErrorSharingViolation,
         {},
         {kDeleteLock},
         true},
        {"AwaitingReleaseRefusedForAnotherReasonStillWaits",
         true,
         false,
         ERROR_ACCESS_DENIED,
         {},
         {kDeleteLock},
         true},
        {"AwaitingReleaseDeletedNoWindowsCleansUpAtOnce",
         true,
         false,
         kDeletes,
         {{}},
         Concat(windowsGone, CleanUpAndQuit()),
         true},
        // Gone already, as when another launcher cleaned up after this installer: let go of.
        {"AwaitingReleaseLockFileGoneCountsAsReleased",
         true,
         false,
         ERROR_FILE_NOT_FOUND,
         {{}},
         Concat(windowsGone, CleanUpAndQuit()),
         true},
        {"AwaitingReleaseWorkDirectoryGoneCountsAsReleased",
         true,
         false,
         ERROR_PATH_NOT_FOUND,
         {{}},
         Concat(windowsGone, CleanUpAndQuit()),
         true},
        {"LockFileGoneStillWaitsForTheWindows",
         true,
         false,
         ERROR_FILE_NOT_FOUND,
         {{kSetupDialog}, {}},
         Concat({kDeleteLock, kFindSetup, "Sleep(3000)", kFindSetup, kFindInstallShield},
                CleanUpAndQuit()),
         true},
        {"SetupDialogHoldsCleanUpAndSkipsTheSecondSearch",
         true,
         false,
         kDeletes,
         {{kSetupDialog}, {kSetupDialog, kInstallShieldWindow}, {}},
         Concat({kDeleteLock, kFindSetup, "Sleep(3000)", kFindSetup, "Sleep(3000)", kFindSetup,
                 kFindInstallShield},
                CleanUpAndQuit()),
         true},
        {"SetupDialogFoundWhateverTheCaseOfItsTitle",
         true,
         false,
         kDeletes,
         {{{"#32770", "SETUP"}}, {}},
         Concat({kDeleteLock, kFindSetup, "Sleep(3000)", kFindSetup, kFindInstallShield},
                CleanUpAndQuit()),
         true},
        {"InstallShieldWindowHoldsCleanUpSearchesRestartWithSetup",
         true,
         false,
         kDeletes,
         {{kInstallShieldWindow}, {{"InstallShield_Win", ""}}, {}},
         Concat({kDeleteLock, kFindSetup, kFindInstallShield, "Sleep(3000)", kFindSetup,
                 kFindInstallShield, "Sleep(3000)", kFindSetup, kFindInstallShield},
                CleanUpAndQuit()),
         true},
        {"OtherDialogsAndSetupTitledWindowsDoNotHold",
         true,
         false,
         kDeletes,
         {{{"#32770", "Setup - Velmora Tonalis"}, {"Edit", "Setup"}, {"InstallShield", "Setup"}}},
         Concat(windowsGone, CleanUpAndQuit()),
         true},
        {"ProgramsOwnWindowsDoNotHold",
         true,
         false,
         kDeletes,
         {{{"MyWin", "DIZ"}, {"#32770", ""}}},
         Concat(windowsGone, CleanUpAndQuit()),
         true},
    };
}

class WatchStepTest : public ProgramTest, public ::testing::WithParamInterface<WatchStepCase> {};

TEST_P(WatchStepTest, OneTick) {
    const WatchStepCase& row = GetParam();
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    g_installerLockSeen = row.lockSeenBefore;
    g_fake.onCreateFile = [&row](const std::string& path) {
        return row.probeOpens ? FakeHandle(path) : INVALID_HANDLE_VALUE;
    };
    g_fake.onDeleteFile = [&row](const std::string& path) {
        if (path != kTestLockFilePath || row.lockDeletionError == kDeletes) return TRUE;
        g_fake.lastError = row.lockDeletionError;
        return FALSE;
    };
    UseDesktop(row.desktop);

    OnWatchTimer();

    EXPECT_EQ(row.expectedCalls, g_fake.calls);
    EXPECT_EQ(row.expectedLockSeenAfter, g_installerLockSeen);
}

INSTANTIATE_NAMED_CASES(States, WatchStepTest, WatchStepCase,
                        ::testing::ValuesIn(WatchStepCases()));

// Another launcher has removed the package while this one waited for its installer: the lock
// file alone, or the whole work directory. The deletion's own error tells the watcher, on the
// fake disk as on a real one.
struct GoneCase {
    const char* name;
    bool wholeDirectory;
};

class GoneTest : public ProgramTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(GoneTest, WatchEndsAtTheNextTick) {
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    WritePackageFiles();
    g_installerLockSeen = true;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        if (GetParam().wholeDirectory ||
            std::string(kPayloadFiles[row].name) == kExpectedLockFileName) {
            (void)unlink(HostPath(WorkFile(kPayloadFiles[row].name)).c_str());
        }
    }
    if (GetParam().wholeDirectory) (void)rmdir(HostPath(kTestWorkDir).c_str());

    OnWatchTimer();

    EXPECT_EQ(Concat({kDeleteLock, kFindSetup, kFindInstallShield}, CleanUpAndQuit()),
              g_fake.calls);
    EXPECT_FALSE(HostFileExists(kTestWorkDir));
}

INSTANTIATE_NAMED_CASES(Gone, GoneTest, GoneCase,
                        ::testing::Values(GoneCase{"LockFileOnly", false},
                                          GoneCase{"WholeWorkDirectory", true}));

TEST_F(ProgramTest, LockFileMissingFromTheStartIsSeenThenLetGo) {
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    WritePackageFiles();
    (void)unlink(HostPath(kTestLockFilePath).c_str());

    OnWatchTimer();  // the failed probe counts as the lock
    EXPECT_EQ(std::vector<std::string>({LockProbeCall(), "Sleep(5000)"}), g_fake.calls);
    EXPECT_TRUE(g_fake.quitCodes.empty());

    g_fake.calls.clear();
    OnWatchTimer();  // the deletion finds no file: released
    EXPECT_EQ(Concat({kDeleteLock, kFindSetup, kFindInstallShield}, CleanUpAndQuit()),
              g_fake.calls);
    EXPECT_EQ(std::vector<int>{0}, g_fake.quitCodes);
}

TEST_F(ProgramTest, LockPathFollowsTheWorkDirectoryAtEveryTick) {
    snprintf(g_workDir, kPathBufferSize, "%s", "D:\\qobrutmp");
    OnWatchTimer();
    ASSERT_FALSE(g_fake.calls.empty());
    EXPECT_EQ(LockProbeCall("D:\\qobrutmp"), g_fake.calls[0]);
}

}  // namespace
