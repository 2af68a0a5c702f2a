// A complete run from the entry point over a package image: extraction, the installer's start,
// the watch through lock, release and windows (or the installer's end without its lock), the
// clean-up and the exit code; and the exit code of each box that ends a run. Valgrind runs this
// program too, from the build without sanitizers.
#include <unistd.h>

#include <functional>

#include "app/win_main.h"
#include "app_fixture.h"
#include "support/host/case_names.h"
#include "support/win32_fake/desktop_model.h"
#include "support/expected/expected_texts.h"
#include "support/package/package_data.h"

namespace {

// Where `line` first appears in the record, or -1.
int Position(const std::string& line) {
    for (size_t i = 0; i < g_fake.calls.size(); ++i) {
        if (g_fake.calls[i] == line) return static_cast<int>(i);
    }
    return -1;
}

// A complete run over a package image: the installer is scripted through the lock probe, the lock
// file's deletion and the desktop.
TEST_F(AppTest, ExtractsLaunchesWatchesCleansUpAndEndsWithZero) {
    WritePackageImage();
    int probes = 0, lockDeletions = 0;
    g_fake.onCreateFile = [&probes](const std::string& path) {
        // The installer takes its lock before the third tick.
        if (path == TestLockFilePath() && ++probes >= 3) return INVALID_HANDLE_VALUE;
        return FakeHandle(path);
    };
    g_fake.onDeleteFile = [&lockDeletions](const std::string& path) {
        // And lets go of it before the second deletion.
        if (path == TestLockFilePath() && ++lockDeletions < 2) return FALSE;
        return unlink(HostPath(path).c_str()) == 0 ? TRUE : FALSE;
    };
    UseDesktop({{{"#32770", "Setup"}}, {{"InstallShield_Win", "Velmora Tonalis"}}, {}});

    char commandLine[] = "";
    int exitCode = WinMain(kTestInstance, NULL, commandLine, 1);

    EXPECT_EQ(0, exitCode);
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

    // The watch through the ticks; the searches of each wait are the watcher's rows to pin.
    std::vector<std::string> watch =
        FakeCallsMatching({"WM_TIMER", "Sleep", "RemoveDirectoryA", "PostQuitMessage"});
    std::vector<std::string> expected = {
        "WM_TIMER 1",        "WM_TIMER 1",  "WM_TIMER 1",
        "Sleep(5000)",  // lock seen on the third
        "WM_TIMER 1",   // still locked
        "WM_TIMER 1",   // released, then two waits for windows
        "Sleep(3000)",       "Sleep(3000)", std::string("RemoveDirectoryA(") + kTestWorkDir + ")",
        "PostQuitMessage(0)"};
    EXPECT_EQ(expected, watch);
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
