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
#include "support/win32_fake/disk_snapshot.h"
#include "support/expected/expected_exit_codes.h"
#include "support/expected/expected_layout.h"
#include "support/expected/expected_texts.h"
#include "support/win32_fake/fake_win32.h"
#include "support/win32_fake/fault_walk.h"
#include "support/package/package_data.h"
#include "support/win32_fake/program_fixture.h"

namespace {

// The scripted installer: the process the launcher started ends at tick 2, having started a copy
// of itself elsewhere that holds the lock file from tick 3 to tick 5, then shows its "Setup"
// dialog until the watcher's first wait is over and its engine window until the second one is.
const int kStartedProcessEndsTick = 2;
const int kLockFromTick = 3;
const int kReleaseTick = 6;
const int kTickLimit = 40;  // far more than any allowed ending needs

int g_tick;  // the tick being handled; 0 while the installer is started

bool LockHeld() {
    return g_tick >= kLockFromTick && g_tick < kReleaseTick;
}

int WindowWaits() {
    int waits = 0;
    for (DWORD sleep : g_fake.sleeps) waits += sleep == 3000;
    return waits;
}

void ScriptInstaller() {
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
                      WindowWaits() == 0) ||
                     (className == "InstallShield_Win" && WindowWaits() == 1);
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
    g_installerLockSeen = false;
    g_installerQuiet = false;
    g_installerProcess = NULL;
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
    ending.completionTick = kReleaseTick;
    ending.quitCodes = {0};
    ending.disk[kTestWindowsDir] = kDirectoryEntry;
    const std::string& name = call.name;
    bool inCleanUp = name == "DeleteFileA" && call.tick == kReleaseTick && call.nthInTick > 1;

    if (name == "CreateProcessA") {  // the start fails: one box, the package goes
        ending.launchResult = kExpectedExitInstallerNotStarted;
        ending.completionTick = 0;
        ending.quitCodes.clear();
        ending.boxes.push_back(std::string(kExpectedErrorCaption) + " | " +
                               kExpectedInstallerNotStartedText);
    } else if (name == "CreateFileA") {
        // A failed probe of the lock file counts as the lock; the next tick deletes the file
        // unless the installer holds it by then. A failed probe of setup.exe (at the tick the
        // started process ends, before the lock) counts as a program in use, which holds the
        // watch no longer than the lock does.
        int next = call.tick + 1;
        bool heldNext = next >= kLockFromTick && next < kReleaseTick;
        ending.completionTick = call.tick >= kLockFromTick || heldNext ? kReleaseTick : next;
    } else if (name == "DeleteFileA" && !inCleanUp) {
        // The lock file counts as still held: the next tick tries again.
        if (call.tick == kReleaseTick) ending.completionTick = kReleaseTick + 1;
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
    } else if (!(name.empty() || name == "CloseHandle" || name == "Sleep" ||
                 name == "FindWindowA" || name == "WaitForSingleObject")) {
        // Closing, waiting and a window search that finds nothing change no decision that
        // the installer's script depends on; nor does a failed wait on the started process,
        // which counts as its end, a tick before the lock holds the watch.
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
