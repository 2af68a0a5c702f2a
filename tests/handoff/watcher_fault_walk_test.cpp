// Every instrumented call of a whole hand-off (the installer's start, then the watcher tick by
// tick until it cleans up), made to fail once, one run per call: the watcher must still end as
// that failure allows, with one quit message, no box and what the deletions leave on disk.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "handoff/launch_installer.h"
#include "handoff/watcher.h"
#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/expected/expected_exit_codes.h"
#include "support/expected/expected_layout.h"
#include "support/expected/expected_texts.h"
#include "support/package/package_data.h"
#include "support/win32_fake/disk_snapshot.h"
#include "support/win32_fake/fake_win32.h"
#include "support/win32_fake/fault_walk.h"
#include "support/win32_fake/program_fixture.h"

namespace {

// The scripted installer: the process the launcher started ends at tick 2, having started a copy
// of itself elsewhere, in its job, that holds the lock file from tick 3 to tick 5, then shows its
// "Setup" dialog and its engine window until tick 15 and its engine window alone until tick 21;
// setup.exe ended with a code of its own. Ticks are 500 ms apart: the lock seen at tick 3 is
// first deleted ten ticks later, at tick 13, and the window checks come six ticks apart, at
// ticks 13, 19 and 25: the first sees both windows, the second the engine window alone.
const int kStartedProcessEndsTick = 2;
const int kLockFromTick = 3;
const int kReleaseTick = 6;
const int kSetupDialogUntilTick = 16;
const int kEngineWindowUntilTick = 22;
const int kPauseTicks = 10;       // 5000 ms
const int kWindowCheckTicks = 6;  // 3000 ms
const int kTickLimit = 40;        // far more than any allowed ending needs
const DWORD kInstallerExitCode = 3010;

// The ticks of the first deletion, of each window check and of the end, for a lock seen at
// `seenTick` and a deletion that works at the first try.
int FirstDeletionTick(int seenTick) {
    return seenTick + kPauseTicks;
}
int WindowCheckTick(int seenTick, int check) {
    return FirstDeletionTick(seenTick) + check * kWindowCheckTicks;
}
const int kEndTick = WindowCheckTick(kLockFromTick, 2);

int g_tick;  // the tick being handled; 0 while the installer is started

bool LockHeld() {
    return g_tick >= kLockFromTick && g_tick < kReleaseTick;
}

void ScriptInstaller() {
    g_fake.exitCodes["process"] = kInstallerExitCode;
    g_fake.jobActiveProcesses = 1;  // the copy
    g_fake.onCreateFile = [](const std::string& path) -> HANDLE {
        if (path == TestLockFilePath() && LockHeld()) return INVALID_HANDLE_VALUE;
        // The copy runs from elsewhere: no process runs the work directory's setup.exe.
        if (path == InstallerProgramPath()) return FakeHandle(path);
        return HostFileExists(path) ? reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x10C))
                                    : INVALID_HANDLE_VALUE;
    };
    g_fake.onDeleteFile = [](const std::string& path) -> BOOL {
        if (path == TestLockFilePath() && LockHeld()) return FALSE;
        return unlink(HostPath(path).c_str()) == 0;
    };
    g_fake.onFindWindow = [](const std::string& className, const char* title) -> HWND {
        static int window;
        bool released = g_tick >= kReleaseTick;
        bool found = (className == "#32770" && title != nullptr && std::string(title) == "Setup" &&
                      g_tick < kSetupDialogUntilTick) ||
                     (className == "InstallShield_Win" && g_tick < kEngineWindowUntilTick);
        return released && found ? reinterpret_cast<HWND>(&window) : NULL;
    };
}

// How a hand-off ended.
struct HandoffEnding {
    int launchResult;    // the exit code LaunchInstaller returned
    int completionTick;  // the tick that posted the quit message; 0 when none did
    std::vector<int> quitCodes;
    std::vector<std::string> boxes;  // caption | text
    DiskImage disk;
};

// Where each instrumented call of the reference run stands: its tick, its number among the
// calls of its name within that tick, and the path of a deletion.
struct CallPoint {
    std::string name;
    int tick;
    int nthInTick;
    std::string path;
};

struct HandoffRun {
    HandoffEnding ending;
    std::vector<CallPoint> points;  // filled when traced
};

HandoffRun RunHandoff(int failAt, bool trace) {
    FakeReset();
    for (int i = 0; i < kPayloadFileCount; ++i) {
        const PayloadEntry& row = kPayloadFiles[i];
        WriteHostFile(std::string(kTestWorkDir) + "\\" + row.name, row.name);
    }
    strcpy(g_workDir, kTestWorkDir);
    g_watchState = kAwaitingLock;
    g_watchStateSince = 0;
    g_installerQuiet = false;
    g_installerProcess = NULL;
    g_installerJob = NULL;
    ScriptInstaller();
    g_fake.failAtAny = failAt;
    g_fake.traceCalls = trace;

    HandoffRun run;
    std::vector<int> tickOfCall;  // tick of each instrumented call, by its number from 1
    std::map<int, std::string> deletedPaths;
    if (trace) {
        auto scripted = g_fake.onDeleteFile;
        g_fake.onDeleteFile = [&deletedPaths, scripted](const std::string& path) -> BOOL {
            deletedPaths[g_fake.anyCount] = path;
            return scripted(path);
        };
    }
    auto noteTicks = [&]() { tickOfCall.resize(g_fake.anyCount, g_tick); };

    g_tick = 0;
    HandoffEnding& ending = run.ending;
    ending.completionTick = 0;
    ending.launchResult = static_cast<int>(LaunchInstaller());
    noteTicks();
    // Ends once the quit message is posted, or at the limit; a failed start ends the program.
    for (int tick = 1; ending.launchResult == kExpectedExitSuccess && tick <= kTickLimit; ++tick) {
        g_tick = tick;
        g_fake.tickCount += 500;  // the watch timer's period
        if (tick == kStartedProcessEndsTick) g_fake.signalledHandles.insert("process");
        OnWatchTimer();
        noteTicks();
        if (!g_fake.quitCodes.empty()) {
            ending.completionTick = tick;
            break;
        }
    }
    ending.quitCodes = g_fake.quitCodes;
    for (const FakeMessageBox& box : g_fake.boxes) {
        ending.boxes.push_back(box.caption + " | " + box.text);
    }
    ending.disk = SnapshotDisk();

    if (trace) {
        g_fake.onDeleteFile = nullptr;  // it refers to this frame
        std::map<std::pair<int, std::string>, int> seen;
        for (size_t i = 0; i < g_fake.callTrace.size(); ++i) {
            const std::string& name = g_fake.callTrace[i];
            int tick = tickOfCall[i];
            int number = static_cast<int>(i) + 1;
            run.points.push_back(CallPoint{name, tick, ++seen[{tick, name}],
                                           deletedPaths.count(number) ? deletedPaths[number] : ""});
        }
    }
    return run;
}

std::string Listed(const std::vector<std::string>& items) {
    std::string listed;
    for (const std::string& item : items) listed += "[" + item + "]";
    return listed.empty() ? "none" : listed;
}

// The ending the reference run's installer allows when `call` fails (a call without a name:
// none fails). Sets `known` to false for a call this oracle has no answer for.
HandoffEnding AllowedEnding(const CallPoint& call, bool* known) {
    *known = true;
    HandoffEnding ending;
    ending.launchResult = kExpectedExitSuccess;
    ending.completionTick = kEndTick;
    ending.quitCodes = {static_cast<int>(kInstallerExitCode)};
    ending.disk[kTestWindowsDir] = kDirectoryEntry;
    const std::string& name = call.name;
    bool inCleanUp = name == "DeleteFileA" && call.tick == kEndTick;

    if (name == "CreateProcessA" || name == "ResumeThread") {
        // The start fails (a process that cannot be resumed is ended): one box, the package goes.
        ending.launchResult = kExpectedExitInstallerNotStarted;
        ending.completionTick = 0;
        ending.quitCodes.clear();
        ending.boxes.push_back(std::string(kExpectedErrorCaption) + " | " +
                               kExpectedInstallerNotStartedText);
    } else if (name == "CreateFileA") {
        // A failed probe of the lock file (a tick's first open) counts as the lock, and the pause
        // runs from that tick; by its end the installer has let go. A failed probe of setup.exe
        // (at the tick the started process ends, before the lock) counts as a program in use,
        // which holds the watch no longer than the lock does.
        bool lockProbe = call.nthInTick == 1 && call.tick < kLockFromTick;
        if (lockProbe) ending.completionTick = WindowCheckTick(call.tick, 2);
    } else if (name == "DeleteFileA" && !inCleanUp) {
        // The lock file counts as still held: the next tick tries again, and the window checks
        // follow a tick later.
        ending.completionTick = kEndTick + 1;
    } else if (inCleanUp) {
        // That file stays, and with it the work directory; the lock file is gone already.
        std::string lockName = kPayloadFiles[LockFileRow(kPayloadFiles, kPayloadFileCount)].name;
        std::string fileName = call.path.substr(call.path.rfind('\\') + 1);
        if (fileName != lockName) {
            ending.disk[kTestWorkDir] = kDirectoryEntry;
            ending.disk[call.path] = fileName;
        }
    } else if (name == "RemoveDirectoryA") {
        ending.disk[kTestWorkDir] = kDirectoryEntry;
    } else if (name == "FindWindowA") {
        // A failed search finds nothing. Only the search for the engine window at the second
        // check is then the one that holds the watch: it ends at that check.
        if (call.tick == WindowCheckTick(kLockFromTick, 1) && call.nthInTick == 2) {
            ending.completionTick = call.tick;
        }
    } else if (name == "GetExitCodeProcess") {
        ending.quitCodes = {0};  // the installer's code cannot be read
    } else if (!(name.empty() || name == "CloseHandle" || name == "WaitForSingleObject" ||
                 name == "CreateJobObjectA" || name == "SetInformationJobObject" ||
                 name == "AssignProcessToJobObject" || name == "QueryInformationJobObject")) {
        // Closing, and the job's permission to leave it, change no decision the installer's
        // script depends on; nor does a failed wait on the started process, which counts as its
        // end: before the lock, the job's copy still runs, and at the end setup.exe has ended.
        // Without a job, or with a job that cannot be asked, the ten quiet seconds begin at tick 2,
        // a tick before the lock.
        *known = false;
    }
    return ending;
}

std::string DescribeDifferences(const HandoffEnding& expected, const HandoffEnding& actual) {
    std::string report;
    auto compare = [&report](const char* what, const std::string& want, const std::string& got) {
        if (want != got)
            report += std::string("  ") + what + ": expected " + want + ", got " + got + "\n";
    };
    compare("launch result", std::to_string(expected.launchResult),
            std::to_string(actual.launchResult));
    compare("tick that ended the watch", std::to_string(expected.completionTick),
            std::to_string(actual.completionTick));
    std::vector<std::string> wantQuits, gotQuits;
    for (int code : expected.quitCodes) wantQuits.push_back(std::to_string(code));
    for (int code : actual.quitCodes) gotQuits.push_back(std::to_string(code));
    compare("quit messages", Listed(wantQuits), Listed(gotQuits));
    compare("boxes", Listed(expected.boxes), Listed(actual.boxes));
    report += DescribeDiskDifferences(expected.disk, actual.disk);
    return report;
}

class WatcherFaultWalk : public ::testing::Test {
  protected:
    void TearDown() override {
        FakeCleanUp();
    }
};

TEST_F(WatcherFaultWalk, EveryCallFailingOnceEndsAsThatFailureAllows) {
    bool known = false;
    HandoffRun reference = RunHandoff(0, true);
    ASSERT_EQ("",
              DescribeDifferences(AllowedEnding(CallPoint{"", 0, 0, ""}, &known), reference.ending))
        << "the hand-off without a fault";
    std::vector<CallPoint> points = reference.points;
    ASSERT_EQ(static_cast<size_t>(g_fake.anyCount), points.size());

    int mismatches = 0;
    const int callCount = static_cast<int>(points.size());
    for (int n = 1; n <= callCount && mismatches < 10; ++n) {  // or after ten mismatches
        const CallPoint& call = points[n - 1];
        std::string runName = "fault " + std::to_string(n) + " of " + std::to_string(callCount) +
                              ": " + call.name + " at tick " + std::to_string(call.tick) +
                              (call.path.empty() ? "" : " on ") + call.path;
        HandoffEnding allowed = AllowedEnding(call, &known);
        if (!known) {
            ADD_FAILURE() << runName << ": no expected ending for a failing " << call.name;
            ++mismatches;
            continue;
        }
        ArmWatchdog(10, runName);
        HandoffRun run = RunHandoff(n, false);
        DisarmWatchdog();
        std::string differences =
            DescribeDifferences(allowed, run.ending) + DescribeStrayFaults(call.name);
        if (!differences.empty()) {
            ADD_FAILURE() << runName << ":\n" << differences;
            ++mismatches;
        }
    }
    printf("[ walked    ] %d fault points\n", callCount);
}

}  // namespace
