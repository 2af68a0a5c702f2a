// The watcher, driven one tick at a time through scripted answers of the lock probe, the lock
// file's deletion, the installer's process and program, the window searches, the clock and the
// waits (which return at once here, moving the clock on).
#include "handoff/watcher.h"

#include <unistd.h>

#include "handoff/launch_installer.h"
#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/host/case_names.h"
#include "support/win32_fake/desktop_model.h"
#include "support/package/package_data.h"
#include "support/win32_fake/program_fixture.h"

namespace {

const std::string kCloseProbe = "CloseHandle(" + TestLockFilePath() + ")";
const std::string kDeleteLock = "DeleteFileA(" + TestLockFilePath() + ")";
const char kFindSetup[] = "FindWindowA(#32770, Setup)";
const char kFindInstallShield[] = "FindWindowA(InstallShield_Win, NULL)";
const char kAskProcess[] = "WaitForSingleObject(process, 0)";
const std::string kCloseProgramProbe = "CloseHandle(" + InstallerProgramPath() + ")";
const char kReadClock[] = "GetTickCount()";

std::vector<std::string> CleanUpAndQuit() {
    return Concat(PackageRemovalCalls(), {"PostQuitMessage(0)"});
}

const TopWindow kSetupDialog = {"#32770", "Setup"};
const TopWindow kInstallShieldWindow = {"InstallShield_Win", "Velmora Tonalis"};

const DWORD kDeletes = 0;         // the lock file's deletion works
const DWORD kOpens = 0;           // the exclusive open of setup.exe works: no process runs it
const DWORD kTheClock = 1000000;  // GetTickCount at the tick, unless a row says otherwise

struct WatchStepCase {
    const char* name;
    bool lockSeenBefore;
    bool probeOpens;          // the exclusive open of the lock file works
    DWORD lockDeletionError;  // why the deletion fails, or kDeletes
    std::vector<DesktopSnapshot> desktop;
    std::vector<std::string> expectedCalls;  // the whole record of the step
    bool expectedLockSeenAfter;
    // The installer gone: whether the process LaunchInstaller started has ended, why setup.exe
    // cannot be opened exclusively (or kOpens), and the quiet stretch before the step, which
    // began quietForMs before the clock's reading at this tick.
    bool processEnded = false;
    DWORD programProbeError = kOpens;
    bool quietBefore = false;
    DWORD quietForMs = 0;
    DWORD clockMs = kTheClock;
    bool expectedQuietAfter = false;
};

std::vector<WatchStepCase> WatchStepCases() {
    std::vector<std::string> windowsGone = {kDeleteLock, kFindSetup, kFindInstallShield};
    // Awaiting lock with the lock file free and the started process ended: setup.exe probed,
    // neither window found, the clock read.
    std::vector<std::string> quiet = {
        LockProbeCall(),    kCloseProbe, kAskProcess,        InstallerProgramProbeCall(),
        kCloseProgramProbe, kFindSetup,  kFindInstallShield, kReadClock};
    std::vector<std::string> programInUse = {LockProbeCall(), kCloseProbe, kAskProcess,
                                             InstallerProgramProbeCall()};
    std::vector<std::string> programGone =
        Concat(programInUse, {kFindSetup, kFindInstallShield, kReadClock});
    return {
        {"AwaitingLockProbeOpensWhileTheInstallerRunsAsksNothingMore",
         false,
         true,
         kDeletes,
         {},
         {LockProbeCall(), kCloseProbe, kAskProcess},
         false},
        {"AwaitingLockRunningInstallerEndsTheQuietStretch",
         false,
         true,
         kDeletes,
         {},
         {LockProbeCall(), kCloseProbe, kAskProcess},
         false,
         false,
         kOpens,
         true,
         4000},
        {"AwaitingLockInstallerEndedQuietStretchBegins",
         false,
         true,
         kDeletes,
         {{}},
         quiet,
         false,
         true,
         kOpens,
         false,
         0,
         kTheClock,
         true},
        {"AwaitingLockInstallerProgramInUseEndsTheQuietStretch",
         false,
         true,
         kDeletes,
         {{}},
         programInUse,
         false,
         true,
         kErrorSharingViolation,
         true,
         4000},
        // Only a missing file runs nowhere: any other refusal may be a running program.
        {"AwaitingLockInstallerProgramRefusedOtherwiseCountsAsInUse",
         false,
         true,
         kDeletes,
         {{}},
         programInUse,
         false,
         true,
         ERROR_ACCESS_DENIED,
         true,
         4000},
        {"AwaitingLockInstallerProgramGoneRunsNowhere",
         false,
         true,
         kDeletes,
         {{}},
         programGone,
         false,
         true,
         ERROR_FILE_NOT_FOUND,
         true,
         4000,
         kTheClock,
         true},
        {"AwaitingLockSetupDialogEndsTheQuietStretch",
         false,
         true,
         kDeletes,
         {{kSetupDialog}},
         {LockProbeCall(), kCloseProbe, kAskProcess, InstallerProgramProbeCall(),
          kCloseProgramProbe, kFindSetup},
         false,
         true,
         kOpens,
         true,
         4000},
        {"AwaitingLockInstallShieldWindowEndsTheQuietStretch",
         false,
         true,
         kDeletes,
         {{kInstallShieldWindow}},
         {LockProbeCall(), kCloseProbe, kAskProcess, InstallerProgramProbeCall(),
          kCloseProgramProbe, kFindSetup, kFindInstallShield},
         false,
         true,
         kOpens,
         true,
         4000},
        {"AwaitingLockQuietForJustUnderTenSecondsWaitsOn",
         false,
         true,
         kDeletes,
         {{}},
         quiet,
         false,
         true,
         kOpens,
         true,
         9999,
         kTheClock,
         true},
        {"AwaitingLockQuietForTenSecondsCleansUpAndQuits",
         false,
         true,
         kDeletes,
         {{}},
         Concat(quiet, CleanUpAndQuit()),
         false,
         true,
         kOpens,
         true,
         10000,
         kTheClock,
         true},
        // The stretch began 4096 ms before the clock's 32 bits wrapped.
        {"AwaitingLockQuietTimeMeasuredAcrossTheClockWrap",
         false,
         true,
         kDeletes,
         {{}},
         Concat(quiet, CleanUpAndQuit()),
         false,
         true,
         kOpens,
         true,
         10000,
         10000 - 4096,
         true},
        // However long nothing else showed, a lock taken late is the lock.
        {"AwaitingLockLockTakenAfterTheInstallerEndedIsTheLock",
         false,
         false,
         kDeletes,
         {},
         {LockProbeCall(), "Sleep(5000)"},
         true,
         true,
         kOpens,
         true,
         60000,
         kTheClock,
         true},
        // Once the lock was seen, neither the process nor the quiet time counts.
        {"AwaitingReleaseInstallerEndedStillWaitsForTheRelease",
         true,
         false,
         kErrorSharingViolation,
         {},
         {kDeleteLock},
         true,
         true,
         kOpens,
         true,
         60000,
         kTheClock,
         true},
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
    g_installerProcess = FakeHandle("process");
    if (row.processEnded) g_fake.signalledHandles.insert("process");
    g_fake.tickCount = row.clockMs;
    g_installerQuiet = row.quietBefore;
    g_installerQuietSince = row.clockMs - row.quietForMs;
    g_fake.onCreateFile = [&row](const std::string& path) {
        if (path == InstallerProgramPath()) {
            if (row.programProbeError == kOpens) return FakeHandle(path);
            g_fake.lastError = row.programProbeError;
            return INVALID_HANDLE_VALUE;
        }
        return row.probeOpens ? FakeHandle(path) : INVALID_HANDLE_VALUE;
    };
    g_fake.onDeleteFile = [&row](const std::string& path) {
        if (path != TestLockFilePath() || row.lockDeletionError == kDeletes) return TRUE;
        g_fake.lastError = row.lockDeletionError;
        return FALSE;
    };
    UseDesktop(row.desktop);

    OnWatchTimer();

    EXPECT_EQ(row.expectedCalls, g_fake.calls);
    EXPECT_EQ(row.expectedLockSeenAfter, g_installerLockSeen);
    EXPECT_EQ(row.expectedQuietAfter, g_installerQuiet);
    if (row.expectedQuietAfter && !row.quietBefore) {
        EXPECT_EQ(row.clockMs, g_installerQuietSince);  // the stretch begins at this tick
    }
}

INSTANTIATE_NAMED_CASES(States, WatchStepTest, WatchStepCase,
                        ::testing::ValuesIn(WatchStepCases()));

// What shows of the installer, for the watch over many ticks below.
enum Shows : unsigned {
    kNothing = 0,  // the started process has ended, and nothing shows an installer at work
    kProcessRuns = 1,
    kLockHeld = 2,       // _ISDEL.EXE in use: it can be neither opened exclusively nor deleted
    kProgramInUse = 4,   // some process runs setup.exe of the work directory
    kSetupDialogUp = 8,  // a "Setup" dialog on the desktop
    kEngineWindowUp = 16,
};

// From `fromMs` (since the first tick) until the next span, what `shows`.
struct Span {
    DWORD fromMs;
    unsigned shows;
};

const DWORD kNoEnd = 0xFFFFFFFF;
const DWORD kWatchedForMs = 120000;  // long past any end a row expects

struct WatchCase {
    const char* name;
    std::vector<Span> spans;
    DWORD tickIntervalMs;  // from the end of one tick to the next, late ticks included
    DWORD firstClockMs;    // GetTickCount at the first tick
    DWORD expectedEndMs;   // when the tick came that removed the package and quit; or kNoEnd
};

std::vector<WatchCase> WatchCases() {
    return {
        {"InstallerEndsAtOnceTenSecondsOfTicksThenCleanUp", {{0, kNothing}}, 500, kTheClock, 10000},
        {"InstallerEndsLaterTenSecondsFromThen",
         {{0, kProcessRuns}, {3000, kNothing}},
         500,
         kTheClock,
         13000},
        {"RunningInstallerWaitedForWithoutLimit", {{0, kProcessRuns}}, 500, kTheClock, kNoEnd},
        // An installer started again from the work directory, which has not taken the lock yet.
        {"ProgramInUseHoldsTheCleanUpForGood",
         {{0, kNothing}, {2000, kProgramInUse}},
         500,
         kTheClock,
         kNoEnd},
        {"ProgramInUseStartsTheTenSecondsAgain",
         {{0, kNothing}, {8000, kProgramInUse}, {12000, kNothing}},
         500,
         kTheClock,
         22000},
        {"SetupDialogStartsTheTenSecondsAgain",
         {{0, kNothing}, {8000, kSetupDialogUp}, {12000, kNothing}},
         500,
         kTheClock,
         22000},
        {"EngineWindowStartsTheTenSecondsAgain",
         {{0, kNothing}, {8000, kEngineWindowUp}, {12000, kNothing}},
         500,
         kTheClock,
         22000},
        // Seen at 9000 ms, then the 5000 ms pause; let go of at 20000 ms, which ends the watch.
        {"LockTakenLateFollowsTheLockSequence",
         {{0, kNothing}, {9000, kLockHeld}, {20000, kNothing}},
         500,
         kTheClock,
         20000},
        // Seen at 2000 ms; the process ends at 4000 ms while the lock is held until 30000 ms.
        {"ProcessEndsAfterTheLockWasSeenFollowsTheLockSequence",
         {{0, kProcessRuns},
          {2000, kProcessRuns | kLockHeld},
          {4000, kLockHeld},
          {30000, kNothing}},
         500,
         kTheClock,
         30000},
        // Five ticks 3000 ms apart span twelve seconds: the time counts, not the ticks.
        {"LateTicksMeasuredByTheClock", {{0, kNothing}}, 3000, kTheClock, 12000},
        {"QuietTimeAcrossTheClockWrap", {{0, kNothing}}, 500, 0xFFFFFFFF - 4095, 10000},
    };
}

class WatchTest : public ProgramTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchTest, EndsOnlyTenQuietSecondsAfterTheInstallerIsGone) {
    const WatchCase& row = GetParam();
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    g_installerProcess = FakeHandle("process");
    g_fake.tickCount = row.firstClockMs;
    // What shows now, by the fake's clock, which the watcher's own waits move on too.
    auto shows = [&row]() {
        DWORD sinceFirst = g_fake.tickCount - row.firstClockMs;
        unsigned shown = kNothing;
        for (const Span& span : row.spans) {
            if (sinceFirst >= span.fromMs) shown = span.shows;
        }
        return shown;
    };
    g_fake.onCreateFile = [&shows](const std::string& path) {
        bool inUse = path == TestLockFilePath()       ? (shows() & kLockHeld) != 0
                     : path == InstallerProgramPath() ? (shows() & kProgramInUse) != 0
                                                      : false;
        return inUse ? INVALID_HANDLE_VALUE : FakeHandle(path);  // in use: a sharing violation
    };
    g_fake.onDeleteFile = [&shows](const std::string& path) -> BOOL {
        return path != TestLockFilePath() || (shows() & kLockHeld) == 0;
    };
    g_fake.onFindWindow = [&shows](const std::string& className, const char* title) -> HWND {
        static int window;
        bool found = (className == "#32770" && title != nullptr && std::string(title) == "Setup" &&
                      (shows() & kSetupDialogUp) != 0) ||
                     (className == "InstallShield_Win" && (shows() & kEngineWindowUp) != 0);
        return found ? reinterpret_cast<HWND>(&window) : NULL;
    };

    DWORD endMs = kNoEnd;
    for (DWORD sinceFirst = 0; sinceFirst <= kWatchedForMs && endMs == kNoEnd;
         sinceFirst = g_fake.tickCount - row.firstClockMs) {  // ends at the quit or the limit
        if (shows() & kProcessRuns) {
            g_fake.signalledHandles.erase("process");
        } else {
            g_fake.signalledHandles.insert("process");
        }
        OnWatchTimer();
        if (!g_fake.quitCodes.empty()) endMs = sinceFirst;
        g_fake.tickCount += row.tickIntervalMs;
    }

    EXPECT_EQ(row.expectedEndMs, endMs);
    EXPECT_EQ(row.expectedEndMs == kNoEnd ? std::vector<int>{} : std::vector<int>{0},
              g_fake.quitCodes);
    EXPECT_EQ(row.expectedEndMs == kNoEnd ? 0 : 1, FakeCallsStartingWith("RemoveDirectoryA"));
}

INSTANTIATE_NAMED_CASES(Watches, WatchTest, WatchCase, ::testing::ValuesIn(WatchCases()));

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
        if (GetParam().wholeDirectory || row == LockFileRow(kPayloadFiles, kPayloadFileCount)) {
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
    (void)unlink(HostPath(TestLockFilePath()).c_str());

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
