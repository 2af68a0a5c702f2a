// A complete run from the entry point over a package image: extraction, the installer's start,
// the watch through lock, release and windows, the clean-up and the exit code. Valgrind runs
// this program too, from the build without sanitizers.
#include <unistd.h>

#include "app/win_main.h"
#include "app_fixture.h"
#include "support/desktop_model.h"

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
        if (path == kTestLockFilePath && ++probes >= 3) return INVALID_HANDLE_VALUE;
        return FakeHandle(path);
    };
    g_fake.onDeleteFile = [&lockDeletions](const std::string& path) {
        // And lets go of it before the second deletion.
        if (path == kTestLockFilePath && ++lockDeletions < 2) return FALSE;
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

}  // namespace
