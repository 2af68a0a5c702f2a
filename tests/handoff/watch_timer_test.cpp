// The watcher, driven one tick at a time through scripted answers of the lock probe, the lock
// file's deletion, the window searches and the waits (which return at once here).
#include "handoff/watcher.h"

#include <unistd.h>

#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/app_fixture.h"
#include "support/desktop_model.h"

namespace {

// 0x1234 is 4660 in decimal, the number the expected records show in "CloseHandle(4660)".
HANDLE const kProbeHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234));

std::string LockPath() {
    return WorkFile("_ISDEL.EXE");
}

// The numbers are GENERIC_WRITE, share mode 0, OPEN_EXISTING and FILE_ATTRIBUTE_NORMAL. Sharing
// nothing makes the open fail while another process has the file open, and OPEN_EXISTING makes it
// fail, not create the file, when there is none.
std::string Probe() {
    return "CreateFileA(" + LockPath() + ", 1073741824, 0, NULL, 3, 128, NULL)";
}

std::string DeleteLock() {
    return "DeleteFileA(" + LockPath() + ")";
}

const char kFindSetup[] = "FindWindowA(#32770, Setup)";
// The NULL title matches a window of this class whatever its title, whereas the search above needs
// both class and title.
const char kFindInstallShield[] = "FindWindowA(InstallShield_Win, NULL)";

// The clean-up and the end of the watch, as the record shows them.
std::vector<std::string> CleanUpAndQuit() {
    // The list covers the whole package table, so the lock file's deletion appears here a second
    // time, after the one that showed its release.
    std::vector<std::string> calls;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        calls.push_back("DeleteFileA(" + WorkFile(kPayloadFiles[row].name) + ")");
    }
    calls.push_back("RemoveDirectoryA(" + std::string(kTestWorkDir) + ")");
    calls.push_back("PostQuitMessage(0)");
    return calls;
}

// `first` is taken by value, so the caller's list stays as it was.
std::vector<std::string> Join(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

const TopWindow kSetupDialog = {"#32770", "Setup"};
const TopWindow kInstallShieldWindow = {"InstallShield_Win", "Velmora Tonalis"};

struct WatchStepCase {
    const char* name;
    // Chooses the phase of the step: false makes the tick probe the lock file, true makes it try
    // the deletion instead.
    bool lockSeenBefore;
    bool probeOpens;   // the exclusive open of the lock file works
    bool lockDeletes;  // the deletion of the lock file works
    // One snapshot for the time before each poll wait and one for after the last; empty where the
    // step must end before it searches for windows.
    std::vector<DesktopSnapshot> desktop;
    std::vector<std::string> expectedCalls;  // the whole record of the step
    bool expectedLockSeenAfter;
};

// The first two rows probe, the third fails to delete, and the rest get past the deletion and
// search. In the row with three snapshots led by the setup dialog, the dialog is found twice, each
// time followed by Sleep(3000) with no second search; the empty third snapshot lets both searches
// fail, and the clean-up follows within the same tick.
std::vector<WatchStepCase> WatchStepCases() {
    std::vector<std::string> none;
    return {
        {"AwaitingLockProbeOpensClosesTheHandleOnly",
         false,
         true,
         true,
         {},
         {Probe(), "CloseHandle(4660)"},
         false},
        {"AwaitingLockProbeFailsSetsFlagAndPausesWithoutDeleting",
         false,
         false,
         true,
         {},
         {Probe(), "Sleep(5000)"},
         true},
        {"AwaitingReleaseDeletionFailsDoesNothingElse",
         true,
         false,
         false,
         {},
         {DeleteLock()},
         true},
        {"AwaitingReleaseDeletedNoWindowsCleansUpAtOnce",
         true,
         false,
         true,
         {{}},
         Join({DeleteLock(), kFindSetup, kFindInstallShield}, CleanUpAndQuit()),
         true},
        {"SetupDialogHoldsCleanUpAndSkipsTheSecondSearch",
         true,
         false,
         true,
         {{kSetupDialog}, {kSetupDialog, kInstallShieldWindow}, {}},
         Join({DeleteLock(), kFindSetup, "Sleep(3000)", kFindSetup, "Sleep(3000)", kFindSetup,
               kFindInstallShield},
              CleanUpAndQuit()),
         true},
        {"SetupDialogFoundWhateverTheCaseOfItsTitle",
         true,
         false,
         true,
         {{{"#32770", "SETUP"}}, {}},
         Join({DeleteLock(), kFindSetup, "Sleep(3000)", kFindSetup, kFindInstallShield},
              CleanUpAndQuit()),
         true},
        {"InstallShieldWindowHoldsCleanUpSearchesRestartWithSetup",
         true,
         false,
         true,
         {{kInstallShieldWindow}, {{"InstallShield_Win", ""}}, {}},
         Join({DeleteLock(), kFindSetup, kFindInstallShield, "Sleep(3000)", kFindSetup,
               kFindInstallShield, "Sleep(3000)", kFindSetup, kFindInstallShield},
              CleanUpAndQuit()),
         true},
        {"OtherDialogsAndSetupTitledWindowsDoNotHold",
         true,
         false,
         true,
         {{{"#32770", "Setup - Velmora Tonalis"}, {"Edit", "Setup"}, {"InstallShield", "Setup"}}},
         Join({DeleteLock(), kFindSetup, kFindInstallShield}, CleanUpAndQuit()),
         true},
        {"ProgramsOwnWindowsDoNotHold",
         true,
         false,
         true,
         {{{"MyWin", "DIZ"}, {"#32770", ""}}},
         Join({DeleteLock(), kFindSetup, kFindInstallShield}, CleanUpAndQuit()),
         true},
    };
}

class WatchStepTest : public AppTest, public ::testing::WithParamInterface<WatchStepCase> {};

TEST_P(WatchStepTest, OneTick) {
    const WatchStepCase& row = GetParam();
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    g_installerLockSeen = row.lockSeenBefore;
    // The path is ignored because the probe is the only open a step is expected to make.
    g_fake.onCreateFile = [&row](const std::string&) {
        return row.probeOpens ? kProbeHandle : INVALID_HANDLE_VALUE;
    };
    // Only the lock file's answer is scripted. Other deletions report success without touching a
    // disk, so the clean-up can be recorded without any package files.
    g_fake.onDeleteFile = [&row](const std::string& path) {
        return path == LockPath() ? (row.lockDeletes ? TRUE : FALSE) : TRUE;
    };
    UseDesktop(row.desktop);

    OnWatchTimer();

    // Comparing the whole record also catches a surplus call or a changed order.
    EXPECT_EQ(row.expectedCalls, g_fake.calls)
        << row.name << ": expected the calls" << Lines(row.expectedCalls) << "\ngot"
        << Lines(g_fake.calls);
    EXPECT_EQ(row.expectedLockSeenAfter, g_installerLockSeen)
        << row.name << ": expected g_installerLockSeen " << row.expectedLockSeenAfter << ", got "
        << g_installerLockSeen;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WatchStepCase& c, std::ostream* os) {
    *os << c.name;
}

// ValuesIn copies the rows, so the temporary vector may go. The row names become part of the test
// names and must therefore be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(States, WatchStepTest, ::testing::ValuesIn(WatchStepCases()),
                         [](const ::testing::TestParamInfo<WatchStepCase>& info) {
                             return std::string(info.param.name);
                         });

// An installer that keeps to its contract, on the fake disk: the lock file is free at first,
// held for a while, then released; its windows come and go with the poll waits.
class WatchRunTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
        WritePackageFiles();
        // The handlers capture `this` and read `lockHeld` at each call, so a test can take or
        // release the lock between ticks by setting the member.
        g_fake.onCreateFile = [this](const std::string& path) {
            if (path == LockPath() && lockHeld) return INVALID_HANDLE_VALUE;
            // A missing file fails to open just as a held one does, which matches the probe's
            // OPEN_EXISTING.
            return HostFileExists(path) ? kProbeHandle : INVALID_HANDLE_VALUE;
        };
        g_fake.onDeleteFile = [this](const std::string& path) {
            if (path == LockPath() && lockHeld) return FALSE;
            return unlink(HostPath(path).c_str()) == 0 ? TRUE : FALSE;
        };
    }

    // Runs one tick and returns its record.
    std::vector<std::string> Tick() {
        // The record grows over the whole test; remembering its length lets the tick return only
        // its own calls.
        size_t before = g_fake.calls.size();
        OnWatchTimer();
        return CallsFrom(before);
    }

    bool lockHeld = false;
};

TEST_F(WatchRunTest, FollowsTheInstallerFromLockToWindowsToCleanUp) {
    // Each Sleep(3000) moves on to the next snapshot. The Sleep(5000) of tick 3 does not, so all
    // four are still to come when the searches start at tick 6: setup dialog twice, then the other
    // window, then nothing, which makes three waits.
    UseDesktop({{kSetupDialog}, {kSetupDialog}, {kInstallShieldWindow}, {}});
    const std::vector<std::string> probeOnly = {Probe(), "CloseHandle(4660)"};

    // The installer has not taken its lock yet: each tick opens and closes the file, nothing else.
    EXPECT_EQ(probeOnly, Tick()) << "tick 1: expected" << Lines(probeOnly);
    // Repeating the tick shows that a successful probe leaves no state behind.
    EXPECT_EQ(probeOnly, Tick()) << "tick 2: expected" << Lines(probeOnly);

    lockHeld = true;
    std::vector<std::string> seen = {Probe(), "Sleep(5000)"};
    EXPECT_EQ(seen, Tick()) << "tick 3: expected the lock seen and the pause" << Lines(seen);
    // Once the lock has been seen there are no more probes: the deletion itself tests for the
    // release, and its failure means the file is still held.
    EXPECT_EQ(std::vector<std::string>{DeleteLock()}, Tick()) << "tick 4: expected one deletion";
    EXPECT_EQ(std::vector<std::string>{DeleteLock()}, Tick()) << "tick 5: expected one deletion";
    EXPECT_TRUE(g_fake.quitCodes.empty())
        << "expected no quit while the lock is held, got " << g_fake.quitCodes.size();

    lockHeld = false;
    // The release, all the window waits and the clean-up take place inside this single tick,
    // because the polling loops within OnWatchTimer and does not return between waits.
    std::vector<std::string> expected =
        Join({DeleteLock(), kFindSetup, "Sleep(3000)", kFindSetup, "Sleep(3000)", kFindSetup,
              kFindInstallShield, "Sleep(3000)", kFindSetup, kFindInstallShield},
             CleanUpAndQuit());
    std::vector<std::string> finalTick = Tick();
    EXPECT_EQ(expected, finalTick)
        << "tick 6: expected" << Lines(expected) << "\ngot" << Lines(finalTick);
    EXPECT_FALSE(HostFileExists(kTestWorkDir))
        << "expected the work directory removed, got it still on disk";
    ASSERT_EQ(std::vector<int>{0}, g_fake.quitCodes) << "expected one quit message with 0";

    // A tick after the end finds no lock file to delete and does nothing else.
    EXPECT_EQ(std::vector<std::string>{DeleteLock()}, Tick()) << "tick 7: expected one deletion";
    // `quitCodes` accumulates over the test, so a count of one means that tick 7 added nothing.
    EXPECT_EQ(1u, g_fake.quitCodes.size())
        << "expected no second quit message, got " << g_fake.quitCodes.size() << " in all";
}

TEST_F(WatchRunTest, MissingLockFileCountsAsLockedAndTheWatchNeverEnds) {
    // The file goes before the first tick and outside the record. The probe then fails and sets
    // the flag, and each later deletion fails because there is nothing to unlink, so the window
    // searches are not reached and no desktop has to be set up.
    unlink(HostPath(LockPath()).c_str());
    std::vector<std::string> seen = {Probe(), "Sleep(5000)"};
    EXPECT_EQ(seen, Tick()) << "tick 1: expected the missing file taken for the lock";
    for (int tick = 2; tick <= 6; ++tick) {  // ends after five more ticks
        std::vector<std::string> calls = Tick();
        EXPECT_EQ(std::vector<std::string>{DeleteLock()}, calls)
            << "tick " << tick << ": expected only the failing deletion, got" << Lines(calls);
    }
    EXPECT_TRUE(g_fake.quitCodes.empty())
        << "expected no quit message, got " << g_fake.quitCodes.size();
    // One surviving file is enough to show that the clean-up, which would have deleted it, did not
    // run.
    EXPECT_TRUE(HostFileExists(WorkFile("SETUP.EXE")))
        << "expected the package files left alone, got SETUP.EXE deleted";
}

TEST_F(WatchRunTest, LockPathFollowsTheWorkDirectoryAtEveryTick) {
    // SetUp has already stored the usual directory, so a path remembered from then would show up
    // in the probe.
    snprintf(g_workDir, kPathBufferSize, "%s", "D:\\qobrutmp");
    Tick();
    // Stops the test here on an empty record, since the next check reads its first entry.
    ASSERT_FALSE(g_fake.calls.empty());
    EXPECT_EQ("CreateFileA(D:\\qobrutmp\\_ISDEL.EXE, 1073741824, 0, NULL, 3, 128, NULL)",
              g_fake.calls[0])
        << "expected the probe on the current work directory, got " << g_fake.calls[0];
}

}  // namespace
