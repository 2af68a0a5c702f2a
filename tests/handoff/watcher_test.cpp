// The watcher, driven one tick at a time through scripted answers of the lock probe, the lock
// file's deletion, the installer's process and program, the window searches, the clock and the
// waits (which return at once here, moving the clock on).
#include "handoff/watcher.h"

#include <unistd.h>

#include "handoff/launch_installer.h"
#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/host/case_names.h"
#include "support/package/package_data.h"
#include "support/win32_fake/desktop_model.h"
#include "support/win32_fake/program_fixture.h"

namespace {

const std::string kCloseProbe = "CloseHandle(" + TestLockFilePath() + ")";
const std::string kDeleteLock = "DeleteFileA(" + TestLockFilePath() + ")";
const char kFindSetup[] = "FindWindowA(#32770, Setup)";
const char kFindInstallShield[] = "FindWindowA(InstallShield_Win, NULL)";
const char kAskProcess[] = "WaitForSingleObject(process, 0)";
const char kAskJob[] =
    "QueryInformationJobObject(job, JobObjectBasicAccountingInformation, 48, NULL)";
const char kAskExitCode[] = "GetExitCodeProcess(process)";
const std::string kCloseProgramProbe = "CloseHandle(" + InstallerProgramPath() + ")";
const char kReadClock[] = "GetTickCount()";

// The end of a watch whose installer has ended with `exitCode`: its code read, the package
// removed, the quit message posted with that code.
std::vector<std::string> CleanUpAndQuit(int exitCode = 0) {
    return Concat(Concat({kAskExitCode}, PackageRemovalCalls()),
                  {"PostQuitMessage(" + std::to_string(exitCode) + ")"});
}

// The same, once the window check has found the installer's windows gone: setup.exe asked first.
std::vector<std::string> EndOfWatch(int exitCode = 0) {
    return Concat({kAskProcess}, CleanUpAndQuit(exitCode));
}

const TopWindow kSetupDialog = {"#32770", "Setup"};
const TopWindow kInstallShieldWindow = {"InstallShield_Win", "Velmora Tonalis"};

const DWORD kDeletes = 0;         // the lock file's deletion works
const DWORD kOpens = 0;           // the exclusive open of setup.exe works: no process runs it
const DWORD kTheClock = 1000000;  // GetTickCount at the tick, unless a row says otherwise
const DWORD kTickMs = 500;        // the watch timer's period
const int kNoJob = -1;            // the installer runs without a job
const int kJobUnanswered = -2;    // it runs in a job that cannot be asked

struct WatchStepCase {
    const char* name;
    WatchState stateBefore;
    bool probeOpens;          // the exclusive open of the lock file works
    DWORD lockDeletionError;  // why the deletion fails, or kDeletes
    std::vector<DesktopSnapshot> desktop;
    std::vector<std::string> expectedCalls;  // the whole record of the step
    WatchState expectedStateAfter;
    // The installer gone: whether the process LaunchInstaller started has ended, why setup.exe
    // cannot be opened exclusively (or kOpens), and the quiet stretch before the step, which
    // began quietForMs before the clock's reading at this tick.
    bool processEnded = false;
    DWORD programProbeError = kOpens;
    bool quietBefore = false;
    DWORD quietForMs = 0;
    DWORD clockMs = kTheClock;
    bool expectedQuietAfter = false;
    // How long the state has lasted before the step (the pause, the wait between window checks).
    DWORD stateForMs = 0;
    // The installer's job: its running processes, or kNoJob, or kJobUnanswered.
    int job = kNoJob;
    DWORD exitCode = 0;  // setup.exe's, once it has ended
};

std::vector<WatchStepCase> WatchStepCases() {
    std::vector<std::string> windowsGone =
        Concat({kDeleteLock, kFindSetup, kFindInstallShield}, EndOfWatch());
    // Awaiting lock with the lock file free and the started process ended: setup.exe probed,
    // neither window found, the clock read.
    std::vector<std::string> quiet = {
        LockProbeCall(),    kCloseProbe, kAskProcess,        InstallerProgramProbeCall(),
        kCloseProgramProbe, kFindSetup,  kFindInstallShield, kReadClock};
    std::vector<std::string> quietInJob = {
        LockProbeCall(),    kCloseProbe, kAskProcess,        kAskJob,   InstallerProgramProbeCall(),
        kCloseProgramProbe, kFindSetup,  kFindInstallShield, kReadClock};
    std::vector<std::string> programInUse = {LockProbeCall(), kCloseProbe, kAskProcess,
                                             InstallerProgramProbeCall()};
    std::vector<std::string> programGone =
        Concat(programInUse, {kFindSetup, kFindInstallShield, kReadClock});
    return {
        {"AwaitingLockProbeOpensWhileTheInstallerRunsAsksNothingMore",
         kAwaitingLock,
         true,
         kDeletes,
         {},
         {LockProbeCall(), kCloseProbe, kAskProcess},
         kAwaitingLock},
        {"AwaitingLockRunningInstallerEndsTheQuietStretch",
         kAwaitingLock,
         true,
         kDeletes,
         {},
         {LockProbeCall(), kCloseProbe, kAskProcess},
         kAwaitingLock,
         false,
         kOpens,
         true,
         4000},
        {"AwaitingLockInstallerEndedQuietStretchBegins",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         quiet,
         kAwaitingLock,
         true,
         kOpens,
         false,
         0,
         kTheClock,
         true},
        {"AwaitingLockInstallerProgramInUseEndsTheQuietStretch",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         programInUse,
         kAwaitingLock,
         true,
         kErrorSharingViolation,
         true,
         4000},
        // Only a missing file runs nowhere: any other refusal may be a running program.
        {"AwaitingLockInstallerProgramRefusedOtherwiseCountsAsInUse",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         programInUse,
         kAwaitingLock,
         true,
         ERROR_ACCESS_DENIED,
         true,
         4000},
        {"AwaitingLockInstallerProgramGoneRunsNowhere",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         programGone,
         kAwaitingLock,
         true,
         ERROR_FILE_NOT_FOUND,
         true,
         4000,
         kTheClock,
         true},
        {"AwaitingLockSetupDialogEndsTheQuietStretch",
         kAwaitingLock,
         true,
         kDeletes,
         {{kSetupDialog}},
         {LockProbeCall(), kCloseProbe, kAskProcess, InstallerProgramProbeCall(),
          kCloseProgramProbe, kFindSetup},
         kAwaitingLock,
         true,
         kOpens,
         true,
         4000},
        {"AwaitingLockInstallShieldWindowEndsTheQuietStretch",
         kAwaitingLock,
         true,
         kDeletes,
         {{kInstallShieldWindow}},
         {LockProbeCall(), kCloseProbe, kAskProcess, InstallerProgramProbeCall(),
          kCloseProgramProbe, kFindSetup, kFindInstallShield},
         kAwaitingLock,
         true,
         kOpens,
         true,
         4000},
        {"AwaitingLockQuietForJustUnderTenSecondsWaitsOn",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         quiet,
         kAwaitingLock,
         true,
         kOpens,
         true,
         9999,
         kTheClock,
         true},
        {"AwaitingLockQuietForTenSecondsCleansUpAndQuits",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         Concat(quiet, CleanUpAndQuit()),
         kWatchDone,
         true,
         kOpens,
         true,
         10000,
         kTheClock,
         true},
        // An installer that ended without its lock (cancelled on its first screen) tells its own
        // exit code.
        {"AwaitingLockInstallerGoneQuitsWithItsExitCode",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         Concat(quiet, CleanUpAndQuit(1602)),
         kWatchDone,
         true,
         kOpens,
         true,
         10000,
         kTheClock,
         true,
         0,
         kNoJob,
         1602},
        // The stretch began 4096 ms before the clock's 32 bits wrapped.
        {"AwaitingLockQuietTimeMeasuredAcrossTheClockWrap",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         Concat(quiet, CleanUpAndQuit()),
         kWatchDone,
         true,
         kOpens,
         true,
         10000,
         10000 - 4096,
         true},
        // A second stage that setup.exe started, still in the job, keeps every package file.
        {"AwaitingLockProcessOfTheJobEndsTheQuietStretch",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         {LockProbeCall(), kCloseProbe, kAskProcess, kAskJob},
         kAwaitingLock,
         true,
         kOpens,
         true,
         9999,
         kTheClock,
         false,
         0,
         1},
        {"AwaitingLockEmptyJobQuietStretchGoesOn",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         Concat(quietInJob, CleanUpAndQuit()),
         kWatchDone,
         true,
         kOpens,
         true,
         10000,
         kTheClock,
         true,
         0,
         0},
        // A job that cannot be asked shows nothing: the ten seconds decide, as without a job.
        {"AwaitingLockJobThatCannotBeAskedLeavesTheTenSeconds",
         kAwaitingLock,
         true,
         kDeletes,
         {{}},
         Concat(Concat({LockProbeCall(), kCloseProbe, kAskProcess, kAskJob,
                        "FAULT QueryInformationJobObject"},
                       {InstallerProgramProbeCall(), kCloseProgramProbe, kFindSetup,
                        kFindInstallShield, kReadClock}),
                CleanUpAndQuit()),
         kWatchDone,
         true,
         kOpens,
         true,
         10000,
         kTheClock,
         true,
         0,
         kJobUnanswered},
        // However long nothing else showed, a lock taken late is the lock.
        {"AwaitingLockLockTakenAfterTheInstallerEndedIsTheLock",
         kAwaitingLock,
         false,
         kDeletes,
         {},
         {LockProbeCall(), kReadClock},
         kLockSeenPause,
         true,
         kOpens,
         true,
         60000,
         kTheClock,
         true},
        // Once the lock was seen, neither the process, the job nor the quiet time counts.
        {"AwaitingReleaseInstallerEndedStillWaitsForTheRelease",
         kAwaitingRelease,
         false,
         kErrorSharingViolation,
         {},
         {kDeleteLock},
         kAwaitingRelease,
         true,
         kOpens,
         true,
         60000,
         kTheClock,
         true,
         0,
         0},
        {"AwaitingLockProbeFailsStartsThePauseWithoutDeleting",
         kAwaitingLock,
         false,
         kDeletes,
         {},
         {LockProbeCall(), kReadClock},
         kLockSeenPause},
        {"LockSeenPauseBeforeFiveSecondsDoesNothingElse",
         kLockSeenPause,
         false,
         kDeletes,
         {{}},
         {kReadClock},
         kLockSeenPause,
         false,
         kOpens,
         false,
         0,
         kTheClock,
         false,
         4999},
        {"LockSeenPauseOverTriesTheDeletionInThatTick",
         kLockSeenPause,
         false,
         kErrorSharingViolation,
         {{}},
         {kReadClock, kDeleteLock},
         kAwaitingRelease,
         false,
         kOpens,
         false,
         0,
         kTheClock,
         false,
         5000},
        {"LockSeenPauseOverReleasedAndNoWindowsEndsTheWatch",
         kLockSeenPause,
         false,
         kDeletes,
         {{}},
         Concat({kReadClock}, windowsGone),
         kWatchDone,
         true,
         kOpens,
         false,
         0,
         kTheClock,
         false,
         5000},
        // The pause began 1000 ms before the clock's 32 bits wrapped.
        {"LockSeenPauseMeasuredAcrossTheClockWrap",
         kLockSeenPause,
         false,
         kErrorSharingViolation,
         {{}},
         {kReadClock, kDeleteLock},
         kAwaitingRelease,
         false,
         kOpens,
         false,
         0,
         4000,
         false,
         5000},
        {"AwaitingReleaseFileInUseDoesNothingElse",
         kAwaitingRelease,
         false,
         kErrorSharingViolation,
         {},
         {kDeleteLock},
         kAwaitingRelease},
        {"AwaitingReleaseRefusedForAnotherReasonStillWaits",
         kAwaitingRelease,
         false,
         ERROR_ACCESS_DENIED,
         {},
         {kDeleteLock},
         kAwaitingRelease},
        {"AwaitingReleaseDeletedNoWindowsCleansUpAtOnce",
         kAwaitingRelease,
         false,
         kDeletes,
         {{}},
         windowsGone,
         kWatchDone,
         true},
        // Gone already, as when another launcher cleaned up after this installer: let go of.
        {"AwaitingReleaseLockFileGoneCountsAsReleased",
         kAwaitingRelease,
         false,
         ERROR_FILE_NOT_FOUND,
         {{}},
         windowsGone,
         kWatchDone,
         true},
        {"AwaitingReleaseWorkDirectoryGoneCountsAsReleased",
         kAwaitingRelease,
         false,
         ERROR_PATH_NOT_FOUND,
         {{}},
         windowsGone,
         kWatchDone,
         true},
        {"AwaitingReleaseSetupDialogStartsTheWaitAndSkipsTheSecondSearch",
         kAwaitingRelease,
         false,
         kDeletes,
         {{kSetupDialog}},
         {kDeleteLock, kFindSetup, kReadClock},
         kAwaitingWindows},
        {"AwaitingReleaseInstallShieldWindowStartsTheWait",
         kAwaitingRelease,
         false,
         kDeletes,
         {{kInstallShieldWindow}},
         {kDeleteLock, kFindSetup, kFindInstallShield, kReadClock},
         kAwaitingWindows},
        {"SetupDialogFoundWhateverTheCaseOfItsTitle",
         kAwaitingRelease,
         false,
         kDeletes,
         {{{"#32770", "SETUP"}}},
         {kDeleteLock, kFindSetup, kReadClock},
         kAwaitingWindows},
        {"AwaitingWindowsBeforeThreeSecondsSearchesNothing",
         kAwaitingWindows,
         false,
         kDeletes,
         {{}},
         {kReadClock},
         kAwaitingWindows,
         false,
         kOpens,
         false,
         0,
         kTheClock,
         false,
         2999},
        {"AwaitingWindowsStillUpAfterThreeSecondsWaitsAgain",
         kAwaitingWindows,
         false,
         kDeletes,
         {{kInstallShieldWindow}},
         {kReadClock, kFindSetup, kFindInstallShield, kReadClock},
         kAwaitingWindows,
         false,
         kOpens,
         false,
         0,
         kTheClock,
         false,
         3000},
        {"AwaitingWindowsGoneAfterThreeSecondsEndsTheWatch",
         kAwaitingWindows,
         false,
         kDeletes,
         {{}},
         Concat({kReadClock, kFindSetup, kFindInstallShield}, EndOfWatch()),
         kWatchDone,
         true,
         kOpens,
         false,
         0,
         kTheClock,
         false,
         3000},
        {"OtherDialogsAndSetupTitledWindowsDoNotHold",
         kAwaitingRelease,
         false,
         kDeletes,
         {{{"#32770", "Setup - Velmora Tonalis"}, {"Edit", "Setup"}, {"InstallShield", "Setup"}}},
         windowsGone,
         kWatchDone,
         true},
        {"ProgramsOwnWindowsDoNotHold",
         kAwaitingRelease,
         false,
         kDeletes,
         {{{"MyWin", "DIZ"}, {"#32770", ""}}},
         windowsGone,
         kWatchDone,
         true},
        // The installer is done with the package but setup.exe still runs: its exit code is
        // not known yet, and nothing is removed.
        {"WindowsGoneWhileSetupStillRunsWaitsForItsEnd",
         kAwaitingRelease,
         false,
         kDeletes,
         {{}},
         {kDeleteLock, kFindSetup, kFindInstallShield, kAskProcess},
         kAwaitingInstallerEnd},
        {"AwaitingInstallerEndStillRunningDoesNothingElse",
         kAwaitingInstallerEnd,
         false,
         kDeletes,
         {},
         {kAskProcess},
         kAwaitingInstallerEnd},
        {"AwaitingInstallerEndEndedQuitsWithItsRebootCode",
         kAwaitingInstallerEnd,
         false,
         kDeletes,
         {},
         EndOfWatch(3010),
         kWatchDone,
         true,
         kOpens,
         false,
         0,
         kTheClock,
         false,
         0,
         kNoJob,
         3010},
        // An access violation's exception code, 0xC0000005, as the int the quit message carries.
        {"AwaitingInstallerEndCrashedQuitsWithItsExceptionCode",
         kAwaitingInstallerEnd,
         false,
         kDeletes,
         {},
         EndOfWatch(static_cast<int>(0xC0000005u)),
         kWatchDone,
         true,
         kOpens,
         false,
         0,
         kTheClock,
         false,
         0,
         kNoJob,
         0xC0000005u},
        {"WatchDoneTickDoesNothing", kWatchDone, false, kDeletes, {}, {}, kWatchDone, true},
    };
}

class WatchStepTest : public ProgramTest, public ::testing::WithParamInterface<WatchStepCase> {};

TEST_P(WatchStepTest, OneTick) {
    const WatchStepCase& row = GetParam();
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    g_watchState = row.stateBefore;
    g_watchStateSince = row.clockMs - row.stateForMs;
    g_installerProcess = FakeHandle("process");
    if (row.processEnded) g_fake.signalledHandles.insert("process");
    g_fake.exitCodes["process"] = row.exitCode;
    if (row.job != kNoJob) g_installerJob = FakeHandle("job");
    if (row.job >= 0) g_fake.jobActiveProcesses = static_cast<DWORD>(row.job);
    if (row.job == kJobUnanswered) FakeFail("QueryInformationJobObject");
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
    EXPECT_EQ(row.expectedStateAfter, g_watchState);
    EXPECT_EQ(row.expectedQuietAfter, g_installerQuiet);
    if (row.expectedQuietAfter && !row.quietBefore) {
        EXPECT_EQ(row.clockMs, g_installerQuietSince);  // the stretch begins at this tick
    }
    // A state with a time of its own begins at this tick.
    if (row.expectedStateAfter != row.stateBefore &&
        (row.expectedStateAfter == kLockSeenPause || row.expectedStateAfter == kAwaitingWindows)) {
        EXPECT_EQ(row.clockMs, g_watchStateSince);
    }
}

INSTANTIATE_NAMED_CASES(States, WatchStepTest, WatchStepCase,
                        ::testing::ValuesIn(WatchStepCases()));

// The pause and the waits between window checks over many ticks, 500 ms apart: what each tick
// that does more than read the clock does, by its time since the first tick.
struct WatchTicksCase {
    const char* name;
    WatchState stateBefore;
    bool lockFileGone;  // already, as when another launcher cleaned up after this installer
    std::vector<DesktopSnapshot> desktop;
    std::vector<std::string> expectedTicks;  // "TIME ms: call, call"
};

std::string Joined(const std::vector<std::string>& calls) {
    std::string joined;
    for (const std::string& call : calls) joined += (joined.empty() ? "" : ", ") + call;
    return joined;
}

std::string At(DWORD ms, const std::vector<std::string>& calls) {
    return std::to_string(ms) + " ms: " + Joined(calls);
}

std::vector<WatchTicksCase> WatchTicksCases() {
    return {
        // Seen at 0 ms; the first deletion at 5000 ms, then the windows every 3000 ms.
        {"PauseThenWindowChecksThreeSecondsApart",
         kAwaitingLock,
         false,
         {{kSetupDialog}, {kSetupDialog, kInstallShieldWindow}, {}},
         {At(0, {LockProbeCall()}), At(5000, {kDeleteLock, kFindSetup}), At(8000, {kFindSetup}),
          At(11000, Concat({kFindSetup, kFindInstallShield}, EndOfWatch()))}},
        {"InstallShieldWindowHoldsCleanUpSearchesRestartWithSetup",
         kAwaitingRelease,
         false,
         {{kInstallShieldWindow}, {{"InstallShield_Win", ""}}, {}},
         {At(0, {kDeleteLock, kFindSetup, kFindInstallShield}),
          At(3000, {kFindSetup, kFindInstallShield}),
          At(6000, Concat({kFindSetup, kFindInstallShield}, EndOfWatch()))}},
        {"LockFileGoneStillWaitsForTheWindows",
         kAwaitingRelease,
         true,
         {{kSetupDialog}, {}},
         {At(0, {kDeleteLock, kFindSetup}),
          At(3000, Concat({kFindSetup, kFindInstallShield}, EndOfWatch()))}},
    };
}

class WatchTicksTest : public ProgramTest, public ::testing::WithParamInterface<WatchTicksCase> {};

TEST_P(WatchTicksTest, TimedStatesSpanTicks) {
    const WatchTicksCase& row = GetParam();
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    WritePackageFiles();
    if (row.lockFileGone) (void)unlink(HostPath(TestLockFilePath()).c_str());
    g_watchState = row.stateBefore;
    g_installerProcess = FakeHandle("process");
    g_fake.signalledHandles.insert("process");
    g_fake.tickCount = kTheClock;
    g_fake.onCreateFile = [](const std::string& path) {  // the lock is held at the first probe
        return path == TestLockFilePath() ? INVALID_HANDLE_VALUE : FakeHandle(path);
    };
    UseDesktop(row.desktop);

    std::vector<std::string> ticks;
    for (DWORD sinceFirst = 0; sinceFirst <= 60000 && g_fake.quitCodes.empty();
         sinceFirst += kTickMs) {  // ends at the quit or after a minute
        g_fake.tickCount = kTheClock + sinceFirst;
        g_fake.calls.clear();
        OnWatchTimer();
        std::vector<std::string> made;
        for (const std::string& call : g_fake.calls) {
            if (call != kReadClock) made.push_back(call);
        }
        if (!made.empty()) ticks.push_back(At(sinceFirst, made));
    }

    EXPECT_EQ(row.expectedTicks, ticks);
    EXPECT_EQ(std::vector<int>{0}, g_fake.quitCodes);
}

INSTANTIATE_NAMED_CASES(Ticks, WatchTicksTest, WatchTicksCase,
                        ::testing::ValuesIn(WatchTicksCases()));

// What shows of the installer, for the watch over many ticks below.
enum Shows : unsigned {
    kNothing = 0,  // the started process has ended, and nothing shows an installer at work
    kProcessRuns = 1,
    kLockHeld = 2,       // _ISDEL.EXE in use: it can be neither opened exclusively nor deleted
    kProgramInUse = 4,   // some process runs setup.exe of the work directory
    kSetupDialogUp = 8,  // a "Setup" dialog on the desktop
    kEngineWindowUp = 16,
    kJobRuns = 32,  // a process of the installer's job runs (setup.exe or a stage it started)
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
    bool inJob = true;     // the installer runs in a job; without one, kJobRuns shows nowhere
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
        // setup.exe hands over to a second stage and ends; the stage takes the lock 15 s later,
        // lets go at 25000 ms, which ends the watch: no file goes before.
        {"SecondStageInTheJobKeepsThePackageUntilItsLock",
         {{0, kProcessRuns | kJobRuns},
          {500, kJobRuns},
          {15500, kJobRuns | kLockHeld},
          {25000, kNothing}},
         500,
         kTheClock,
         25000},
        // The same where no job could be had: the ten seconds after setup.exe's end decide.
        {"SecondStageWithoutAJobTheTenSecondsDecide",
         {{0, kProcessRuns | kJobRuns},
          {500, kJobRuns},
          {15500, kJobRuns | kLockHeld},
          {25000, kNothing}},
         500,
         kTheClock,
         10500,
         false},
        {"JobEmptiedTenSecondsFromThen",
         {{0, kProcessRuns | kJobRuns}, {500, kJobRuns}, {4000, kNothing}},
         500,
         kTheClock,
         14000},
        // Once the lock was seen, a program the installer leaves running in its job (the
        // installed application) does not hold the launcher.
        {"JobProcessAfterTheLockDoesNotHold",
         {{0, kProcessRuns | kJobRuns}, {1000, kLockHeld | kJobRuns}, {3000, kJobRuns}},
         500,
         kTheClock,
         6000},
    };
}

class WatchTest : public ProgramTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchTest, EndsOnlyTenQuietSecondsAfterTheWholeInstallerIsGone) {
    const WatchCase& row = GetParam();
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    g_installerProcess = FakeHandle("process");
    if (row.inJob) g_installerJob = FakeHandle("job");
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
        g_fake.jobActiveProcesses = (shows() & kJobRuns) != 0 ? 1 : 0;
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
    g_watchState = kAwaitingRelease;
    g_installerProcess = FakeHandle("process");
    g_fake.signalledHandles.insert("process");
    for (int row = 0; row < kPayloadFileCount; ++row) {
        if (GetParam().wholeDirectory || row == LockFileRow(kPayloadFiles, kPayloadFileCount)) {
            (void)unlink(HostPath(WorkFile(kPayloadFiles[row].name)).c_str());
        }
    }
    if (GetParam().wholeDirectory) (void)rmdir(HostPath(kTestWorkDir).c_str());

    OnWatchTimer();

    EXPECT_EQ(Concat({kDeleteLock, kFindSetup, kFindInstallShield}, EndOfWatch()), g_fake.calls);
    EXPECT_FALSE(HostFileExists(kTestWorkDir));
}

INSTANTIATE_NAMED_CASES(Gone, GoneTest, GoneCase,
                        ::testing::Values(GoneCase{"LockFileOnly", false},
                                          GoneCase{"WholeWorkDirectory", true}));

TEST_F(ProgramTest, LockFileMissingFromTheStartIsSeenThenLetGo) {
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    WritePackageFiles();
    (void)unlink(HostPath(TestLockFilePath()).c_str());
    g_installerProcess = FakeHandle("process");
    g_fake.signalledHandles.insert("process");

    OnWatchTimer();  // the failed probe counts as the lock
    EXPECT_EQ(std::vector<std::string>({LockProbeCall(), kReadClock}), g_fake.calls);
    EXPECT_TRUE(g_fake.quitCodes.empty());

    g_fake.calls.clear();
    g_fake.tickCount += 5000;
    OnWatchTimer();  // after the pause, the deletion finds no file: released
    EXPECT_EQ(Concat({kReadClock, kDeleteLock, kFindSetup, kFindInstallShield}, EndOfWatch()),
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
