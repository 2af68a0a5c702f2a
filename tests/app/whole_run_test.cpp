// A complete run from the entry point over a package image: extraction, the installer's start,
// the watch through lock, release and windows (or the installer's end without its lock), the
// clean-up and the exit code; and the exit code of each box that ends a run. Valgrind runs this
// program too, from the build without sanitizers.
#include <unistd.h>

#include <functional>

#include "app/win_main.h"
#include "app_fixture.h"
#include "support/expected/expected_texts.h"
#include "support/host/case_names.h"
#include "support/package/package_data.h"
#include "support/win32_fake/desktop_model.h"

namespace {

// Where `line` first appears in the record, or -1.
int Position(const std::string& line) {
    for (size_t i = 0; i < g_fake.calls.size(); ++i) {
        if (g_fake.calls[i] == line) return static_cast<int>(i);
    }
    return -1;
}

// `line` `count` times.
std::vector<std::string> Repeated(const std::string& line, int count) {
    return std::vector<std::string>(static_cast<size_t>(count), line);
}

// Queues a settings change for the main window, as another program's broadcast would bring it.
void QueueSettingChange() {
    MSG change = {};
    change.hwnd = reinterpret_cast<HWND>(g_fake.windows[0]);  // the main window, created first
    change.message = WM_SETTINGCHANGE;
    g_fake.queue.push_back(change);
}

// A complete run over a package image: the installer is scripted through the lock probe, the lock
// file's deletion and the desktop, and ends with "reboot required". Other programs' messages
// reach the main window while the watcher pauses and between its window checks.
TEST_F(AppTest, ExtractsLaunchesWatchesCleansUpAndEndsWithTheInstallersCode) {
    WritePackageImage();
    g_fake.exitCodes["process"] = 3010;
    int probes = 0, lockDeletions = 0;
    g_fake.onCreateFile = [&probes](const std::string& path) {
        if (path != TestLockFilePath()) {  // the probe for a running installation finds nothing
            g_fake.lastError = ERROR_FILE_NOT_FOUND;
            return HostFileExists(path) ? FakeHandle(path) : INVALID_HANDLE_VALUE;
        }
        // The installer takes its lock before the third tick, and setup.exe has ended by then.
        // The first probe is the start's, for a running installation.
        if (++probes < 4) return FakeHandle(path);
        if (probes == 4) QueueSettingChange();
        g_fake.signalledHandles.insert("process");
        return INVALID_HANDLE_VALUE;
    };
    g_fake.onDeleteFile = [&lockDeletions](const std::string& path) {
        // And lets go of it before the second deletion.
        if (path == TestLockFilePath() && ++lockDeletions < 2) return FALSE;
        return unlink(HostPath(path).c_str()) == 0 ? TRUE : FALSE;
    };
    UseDesktop({{{"#32770", "Setup"}}, {{"InstallShield_Win", "Velmora Tonalis"}}, {}});
    auto search = g_fake.onFindWindow;
    g_fake.onFindWindow = [search](const std::string& className, const char* title) {
        if (className == "#32770") QueueSettingChange();  // at each window check
        return search(className, title);
    };

    char commandLine[] = "";
    int exitCode = WinMain(kTestInstance, NULL, commandLine, 1);

    EXPECT_EQ(3010, exitCode);
    EXPECT_EQ(-1, Position("GetMessageA would wait for ever"));
    EXPECT_FALSE(HostFileExists(kTestWorkDir));
    EXPECT_FALSE(HostFileExists(kTestSpoolPath));
    EXPECT_TRUE(g_fake.boxes.empty());

    // The ticks come only from the loop: after the timer, UpdateWindow and the first GetMessageA.
    std::vector<int> order = {Position("SetTimer(window, 1, 500, NULL)"),
                              Position("UpdateWindow(window)"), Position("GetMessageA(NULL, 0, 0)"),
                              Position("WM_TIMER 1")};
    EXPECT_TRUE(order[0] >= 0 && order[0] < order[1] && order[1] < order[2] && order[2] < order[3])
        << ::testing::PrintToString(order);

    // The watch through the ticks, 500 ms apart: the lock seen on the third, the first deletion
    // 5000 ms later, refused; the second works, and the window checks come 3000 ms apart. Each
    // message queued meanwhile is dispatched before the next tick.
    const std::string deleteLock = "DeleteFileA(" + TestLockFilePath() + ")";
    const std::string dispatchChange = "DispatchMessageA(" + std::to_string(WM_SETTINGCHANGE) + ")";
    const char findSetup[] = "FindWindowA(#32770, Setup)";
    const char findEngine[] = "FindWindowA(InstallShield_Win, NULL)";
    std::vector<std::string> watch =
        FakeCallsMatching({"WM_TIMER", deleteLock, "FindWindowA", dispatchChange,
                           "RemoveDirectoryA", "PostQuitMessage"});
    std::vector<std::string> expected = Repeated("WM_TIMER 1", 3);
    expected.push_back(dispatchChange);  // during the pause
    expected = Concat(expected, Repeated("WM_TIMER 1", 10));
    expected = Concat(expected, {deleteLock, "WM_TIMER 1", deleteLock, findSetup, dispatchChange});
    expected = Concat(expected, Repeated("WM_TIMER 1", 6));
    expected = Concat(expected, {findSetup, findEngine, dispatchChange});
    expected = Concat(expected, Repeated("WM_TIMER 1", 6));
    expected = Concat(expected, {findSetup, findEngine, deleteLock,
                                 std::string("RemoveDirectoryA(") + kTestWorkDir + ")",
                                 "PostQuitMessage(3010)", dispatchChange});
    EXPECT_EQ(expected, watch);
}

// The installer is done with the package, but setup.exe has not ended yet: the launcher waits
// for it tick by tick, answering messages, then removes the package and exits with its code.
TEST_F(AppTest, SetupStillRunningAtTheEndIsWaitedForThenItsCodeTold) {
    WritePackageImage();
    g_fake.exitCodes["process"] = 0xC0000005;  // it crashed with an access violation
    g_fake.onCreateFile = [](const std::string& path) {
        g_fake.lastError = ERROR_FILE_NOT_FOUND;
        if (path == TestLockFilePath()) return INVALID_HANDLE_VALUE;  // locked at once
        return HostFileExists(path) ? FakeHandle(path) : INVALID_HANDLE_VALUE;
    };
    UseDesktop({{}});  // no window: the first deletion ends the watch
    int asked = 0;
    g_fake.onWait = [&asked](const std::string& name) {
        if (name != "process") return;
        if (++asked == 3) g_fake.signalledHandles.insert("process");  // at the third question
        QueueSettingChange();
    };

    char commandLine[] = "";
    int exitCode = WinMain(kTestInstance, NULL, commandLine, 1);

    EXPECT_EQ(static_cast<int>(0xC0000005), exitCode);
    EXPECT_FALSE(HostFileExists(kTestWorkDir));
    // Asked once as the watch ends and at the next two ticks; each message queued meanwhile is
    // dispatched before the next tick. The package goes only once setup.exe has ended.
    const std::string dispatchChange = "DispatchMessageA(" + std::to_string(WM_SETTINGCHANGE) + ")";
    std::vector<std::string> end =
        FakeCallsMatching({"WM_TIMER", "WaitForSingleObject", dispatchChange, "GetExitCodeProcess",
                           "RemoveDirectoryA", "PostQuitMessage"});
    std::vector<std::string> expected = {
        "WM_TIMER 1",
        "WaitForSingleObject(process, 0)",
        dispatchChange,
        "WM_TIMER 1",
        "WaitForSingleObject(process, 0)",
        dispatchChange,
        "WM_TIMER 1",
        "WaitForSingleObject(process, 0)",
        "GetExitCodeProcess(process)",
        std::string("RemoveDirectoryA(") + kTestWorkDir + ")",
        "PostQuitMessage(" + std::to_string(static_cast<int>(0xC0000005)) + ")",
        dispatchChange};
    ASSERT_GE(end.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(end.end() - expected.size(), end.end()));
}

int RunProgram() {
    char commandLine[] = "";
    return WinMain(kTestInstance, NULL, commandLine, 1);
}

// The installer ends at once without ever taking its lock (a cancel on its first screen): the
// watch ends ten seconds of ticks after the first that found it gone, and the package goes.
TEST_F(AppTest, InstallerThatEndsWithoutItsLockIsCleanedUpAfterTenSeconds) {
    WritePackageImage();
    g_fake.signalledHandles.insert("process");
    g_fake.onCreateFile = [](const std::string& path) { return FakeHandle(path); };  // all free

    EXPECT_EQ(kExpectedExitSuccess, RunProgram());

    EXPECT_EQ(-1, Position("GetMessageA would wait for ever"));
    EXPECT_FALSE(HostFileExists(kTestWorkDir));
    EXPECT_TRUE(g_fake.boxes.empty());
    // Gone from the first tick, 500 ms after the timer was set; ten seconds later the 21st tick
    // removes the package.
    EXPECT_EQ(21, FakeCallsStartingWith("WM_TIMER"));
    std::vector<std::string> end =
        FakeCallsMatching({"Sleep", "RemoveDirectoryA", "PostQuitMessage"});
    EXPECT_EQ(std::vector<std::string>(
                  {std::string("RemoveDirectoryA(") + kTestWorkDir + ")", "PostQuitMessage(0)"}),
              end);
}

// Every box that ends a run, and what the run exits with.
struct FailedRunCase {
    const char* name;
    std::function<void()> arrange;  // the package image is written first, unless told not to
    bool writeImage;
    std::string caption;
    int exitCode;
};

std::string WriteFailedCaption(int row, int byte) {
    char caption[100];
    snprintf(caption, sizeof caption, kExpectedWriteFailedCaption, row, byte);
    return caption;
}

// Makes every CreateProcessA fail with `error`, planned as the extraction deletes its spool file:
// a failure plan makes the fake count every call, which would slow the split's byte-by-byte calls.
void FailInstallerStart(DWORD error) {
    g_fake.onDeleteFile = [error](const std::string& path) -> BOOL {
        if (path == kTestSpoolPath) FakeFail("CreateProcessA", kEveryCall, error);
        return unlink(HostPath(path).c_str()) == 0;
    };
}

std::vector<FailedRunCase> FailedRunCases() {
    const int largestRow = LargestRow(kPayloadFiles, kPayloadFileCount);
    return {
        {"PackageImageUnreadable", [] {}, false, kExpectedSourceUnreadableCaption,
         kExpectedExitSourceUnreadable},
        {"SeekToThePayloadFails", [] { FakeFail("fseek", 1); }, true, kExpectedErrorCaption,
         kExpectedExitSeekFailed},
        {"SpoolFileUnopenable", [] { FakeFail("fopen", 1); }, true, kExpectedErrorCaption,
         kExpectedExitSpoolUnopenable},
        {"SpoolFileNotRewound", [] { FakeFail("fseek", 2); }, true, kExpectedErrorCaption,
         kExpectedExitSpoolRewindFailed},
        {"PackageFileUnopenable", [] { FakeFail("fopen", 2); }, true, kExpectedErrorCaption,
         kExpectedExitPackageFileUnopenable},
        {"NoPayload", [] { WriteHostFile(kTestModulePath, PackageImage("")); }, false,
         "Error reading file (0:0):", kExpectedExitPayloadShort},
        {"DiskFull",
         [largestRow] { g_fake.writeLimits[WorkFile(kPayloadFiles[largestRow].name)] = 4096; },
         true, WriteFailedCaption(largestRow, 4096), kExpectedExitDiskFull},
        {"CheckValueDoesNotMatch",
         [] {
             std::string stream = ZlibStream(PackageContent());
             stream[stream.size() - 1] ^= 0x20;
             WriteHostFile(kTestModulePath, PackageImage(stream));
         },
         false, kExpectedPayloadUnverifiedCaption, kExpectedExitPayloadUnverified},
        {"InstallerNotStarted", [] { FailInstallerStart(ERROR_FILE_NOT_FOUND); }, true,
         kExpectedErrorCaption, kExpectedExitInstallerNotStarted},
        // ERROR_ELEVATION_REQUIRED.
        {"InstallerNeedsAdministratorRights", [] { FailInstallerStart(740); }, true,
         kExpectedErrorCaption, kExpectedExitElevationRequired},
    };
}

class FailedRunTest : public AppTest, public ::testing::WithParamInterface<FailedRunCase> {};

TEST_P(FailedRunTest, OneBoxThenTheExitCodeOfThatBox) {
    const FailedRunCase& row = GetParam();
    if (row.writeImage) WritePackageImage();
    row.arrange();

    EXPECT_EQ(row.exitCode, RunProgram());

    ASSERT_EQ(1u, g_fake.boxes.size());
    EXPECT_EQ(row.caption, g_fake.boxes[0].caption);
    EXPECT_EQ(0, FakeCallsStartingWith("SetTimer"));
    EXPECT_EQ(-1, Position("GetMessageA would wait for ever"));
}

INSTANTIATE_NAMED_CASES(Failures, FailedRunTest, FailedRunCase,
                        ::testing::ValuesIn(FailedRunCases()));

}  // namespace
