// The whole program from its entry point: the DLL search restriction, the class and the hidden
// window, the message loop, and complete runs over a real package image on the fake disk.
#include "app/win_main.h"

#include <unistd.h>

#include "app/win_main.h"
#include "app/main_window.h"
#include "payload/payload_table.h"
#include "support/app_fixture.h"
#include "support/desktop_model.h"

namespace {

HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
const char kWaitsForEver[] = "GetMessageA would wait for ever";

BOOL WINAPI FakeSetDefaultDllDirectories(DWORD directoryFlags) {
    FakeRecord("SetDefaultDllDirectories(" + std::to_string(directoryFlags) + ")");
    return TRUE;
}

void OfferSetDefaultDllDirectories() {
    g_fake.kernelProcs["SetDefaultDllDirectories"] =
        reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeSetDefaultDllDirectories));
}

int RunProgram() {
    char commandLine[] = "";
    return WinMain(kInstance, NULL, commandLine, 1);
}

// Where `line` first appears in the record, or -1.
int Position(const std::string& line) {
    for (size_t i = 0; i < g_fake.calls.size(); ++i) {
        if (g_fake.calls[i] == line) return static_cast<int>(i);
    }
    return -1;
}

struct StartCase {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> expectedStart;  // the record up to the class registration
};

std::vector<StartCase> StartCases() {
    return {
        {"RestrictionComesFirst",
         [] { OfferSetDefaultDllDirectories(); },
         {"GetModuleHandleA(kernel32.dll)", "GetProcAddress(SetDefaultDllDirectories)",
          "SetDefaultDllDirectories(2048)", "LoadIconA(#101)", "GetStockObject(4)",
          "RegisterClassA(MyWin)"}},
        {"OlderSystemWithoutTheCallStartsUnrestricted",
         [] {},
         {"GetModuleHandleA(kernel32.dll)", "GetProcAddress(SetDefaultDllDirectories)",
          "LoadIconA(#101)", "GetStockObject(4)", "RegisterClassA(MyWin)"}},
        {"NoKernelHandleStartsUnrestricted",
         [] {
             OfferSetDefaultDllDirectories();
             FakeFail("GetModuleHandleA", 1);
         },
         {"GetModuleHandleA(kernel32.dll)", "FAULT GetModuleHandleA", "LoadIconA(#101)",
          "GetStockObject(4)", "RegisterClassA(MyWin)"}},
    };
}

class StartTest : public AppTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, DllSearchBeforeAnyWindow) {
    const StartCase& row = GetParam();
    row.arrange();

    int exitCode = RunProgram();

    std::vector<std::string> start;
    for (const std::string& call : g_fake.calls) {  // ends at the registration
        start.push_back(call);
        if (call.compare(0, 14, "RegisterClassA") == 0) break;
    }
    EXPECT_EQ(row.expectedStart, start)
        << row.name << ": expected" << Lines(row.expectedStart) << "\ngot" << Lines(start);
    EXPECT_EQ(0, exitCode) << row.name << ": expected exit code 0, got " << exitCode;
    EXPECT_EQ(1, FakeCallsStartingWith("CreateWindowExA"))
        << row.name << ": expected the main window created, got "
        << FakeCallsStartingWith("CreateWindowExA") << " creations";
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Starts, StartTest, ::testing::ValuesIn(StartCases()),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AppTest, RegistersTheClassAndCreatesTheHiddenMainWindow) {
    int exitCode = RunProgram();

    EXPECT_EQ(kInstance, g_hInstance) << "expected the instance stored, got another";
    ASSERT_EQ(1u, g_fake.classes.size()) << "expected one class, got " << g_fake.classes.size();
    const WNDCLASSA& windowClass = g_fake.classes[0];
    EXPECT_EQ(3u, windowClass.style)
        << "expected CS_HREDRAW | CS_VREDRAW, got " << windowClass.style;
    EXPECT_TRUE(windowClass.lpfnWndProc == MainWndProc) << "expected MainWndProc, got another";
    EXPECT_EQ(0, windowClass.cbClsExtra)
        << "expected no class bytes, got " << windowClass.cbClsExtra;
    EXPECT_EQ(0, windowClass.cbWndExtra)
        << "expected no window bytes, got " << windowClass.cbWndExtra;
    EXPECT_EQ(kInstance, windowClass.hInstance) << "expected the module instance, got another";
    EXPECT_EQ(LoadIconA(kInstance, MAKEINTRESOURCEA(101)), windowClass.hIcon)
        << "expected the icon 101, got another";
    EXPECT_EQ(NULL, windowClass.hCursor) << "expected no cursor, got one";
    EXPECT_EQ(GetStockObject(4), windowClass.hbrBackground)
        << "expected the black brush, got another";
    EXPECT_EQ(NULL, windowClass.lpszMenuName) << "expected no menu, got one";
    EXPECT_STREQ("MyWin", windowClass.lpszClassName)
        << "expected class MyWin, got " << windowClass.lpszClassName;

    // 0x06CF0000: the overlapped window with both clip styles, and no WS_VISIBLE.
    EXPECT_GE(Position("CreateWindowExA(0, MyWin, DIZ, 114229248, 20, 20, 600, 400, NULL, NULL)"),
              0)
        << "expected the main window's arguments, got" << Lines(CallsStartingWith({"CreateW"}));
    ASSERT_FALSE(g_fake.windows.empty());
    const FakeWindow* mainWindow = g_fake.windows[0];
    EXPECT_EQ(0u, mainWindow->style & 0x10000000u) << "expected no WS_VISIBLE, got it";
    EXPECT_EQ(kInstance, mainWindow->instance) << "expected the module instance, got another";

    // After the creation: UpdateWindow, then the loop on every window and message.
    std::vector<std::string> loop = CallsStartingWith({"UpdateWindow", "GetMessageA"});
    std::vector<std::string> expectedLoop = {"UpdateWindow(window)", "GetMessageA(NULL, 0, 0)"};
    EXPECT_EQ(expectedLoop, loop) << "expected" << Lines(expectedLoop) << "\ngot" << Lines(loop);
    EXPECT_EQ(0, exitCode) << "expected exit code 0, got " << exitCode;
}

struct EarlyEndCase {
    const char* name;
    std::function<void()> arrange;
    int expectedWindowCreations;
};

class EarlyEndTest : public AppTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEndTest, ReturnsZeroWithoutTheLoop) {
    const EarlyEndCase& row = GetParam();
    WritePackageImage();
    row.arrange();

    int exitCode = RunProgram();

    EXPECT_EQ(0, exitCode) << row.name << ": expected 0, got " << exitCode;
    EXPECT_EQ(row.expectedWindowCreations, FakeCallsStartingWith("CreateWindowExA"))
        << row.name << ": expected " << row.expectedWindowCreations << " window creations, got "
        << FakeCallsStartingWith("CreateWindowExA");
    EXPECT_EQ(0, FakeCallsStartingWith("GetMessageA"))
        << row.name << ": expected no message loop, got " << FakeCallsStartingWith("GetMessageA")
        << " GetMessageA calls";
    EXPECT_EQ(0, FakeCallsStartingWith("CreateProcessA"))
        << row.name << ": expected no installer started, got one";
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EarlyEndCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    EarlyEnds, EarlyEndTest,
    ::testing::Values(EarlyEndCase{"ClassNotRegistered", [] { FakeFail("RegisterClassA"); }, 0},
                      EarlyEndCase{"MainWindowNotCreated", [] { FakeFail("CreateWindowExA"); },
                                   1}),
    [](const ::testing::TestParamInfo<EarlyEndCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(AppTest, ReturnsTheCodeOfTheQuitMessageThatEndsTheLoop) {
    MSG quit = {};
    quit.message = 0x0012;
    quit.wParam = 7;
    g_fake.queue.push_back(quit);  // ahead of the one the failed extraction posts
    int exitCode = RunProgram();
    EXPECT_EQ(7, exitCode) << "expected the first quit message's code 7, got " << exitCode;
}

// Complete runs over a package image: the installer is scripted through the lock probe, the lock
// file's deletion and the desktop.
class ProgramRunTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        WritePackageImage();
        g_fake.onCreateFile = [this](const std::string& path) {
            ++probes;
            if (path == WorkFile("_ISDEL.EXE") && probes >= lockFromProbe) {
                return INVALID_HANDLE_VALUE;
            }
            return reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234));
        };
        g_fake.onDeleteFile = [this](const std::string& path) {
            if (path == WorkFile("_ISDEL.EXE") && ++lockDeletions < releaseAtDeletion) {
                return FALSE;
            }
            return unlink(HostPath(path).c_str()) == 0 ? TRUE : FALSE;
        };
    }

    int probes = 0;
    int lockFromProbe = 3;  // the installer takes its lock before the third tick
    int lockDeletions = 0;
    int releaseAtDeletion = 2;  // and lets go of it before the second deletion
};

TEST_F(ProgramRunTest, ExtractsLaunchesWatchesCleansUpAndEndsWithZero) {
    UseDesktop({{{"#32770", "Setup"}}, {{"InstallShield_Win", "Velmora Tonalis"}}, {}});

    int exitCode = RunProgram();

    EXPECT_EQ(0, exitCode) << "expected exit code 0, got " << exitCode;
    EXPECT_EQ(-1, Position(kWaitsForEver)) << "expected the loop to end, got it waiting for ever";
    EXPECT_FALSE(HostFileExists(kTestWorkDir))
        << "expected the work directory removed, got it on disk";
    EXPECT_FALSE(HostFileExists(std::string(kTestWorkDir) + "unz"))
        << "expected the spool file deleted, got it on disk";
    EXPECT_TRUE(g_fake.boxes.empty()) << "expected no box, got " << g_fake.boxes.size();

    // The ticks come only from the loop: after the timer, UpdateWindow and the first GetMessageA.
    int timerSet = Position("SetTimer(window, 1, 500, NULL)");
    int loopStarts = Position("GetMessageA(NULL, 0, 0)");
    int firstTick = Position("WM_TIMER 1");
    EXPECT_TRUE(timerSet >= 0 && timerSet < Position("UpdateWindow(window)") &&
                Position("UpdateWindow(window)") < loopStarts && loopStarts < firstTick)
        << "expected SetTimer, UpdateWindow, GetMessageA, then the first tick; got positions "
        << timerSet << ", " << Position("UpdateWindow(window)") << ", " << loopStarts << ", "
        << firstTick;

    std::vector<std::string> watch = CallsStartingWith(
        {"WM_TIMER", "Sleep", "FindWindowA", "RemoveDirectoryA", "PostQuitMessage"});
    std::vector<std::string> expected = {"WM_TIMER 1",
                                         "WM_TIMER 1",
                                         "WM_TIMER 1",
                                         "Sleep(5000)",  // lock seen on the third
                                         "WM_TIMER 1",   // still locked
                                         "WM_TIMER 1",   // released, windows checked
                                         "FindWindowA(#32770, Setup)",
                                         "Sleep(3000)",
                                         "FindWindowA(#32770, Setup)",
                                         "FindWindowA(InstallShield_Win, NULL)",
                                         "Sleep(3000)",
                                         "FindWindowA(#32770, Setup)",
                                         "FindWindowA(InstallShield_Win, NULL)",
                                         "RemoveDirectoryA(C:\\WINDOWS\\qobrutmp)",
                                         "PostQuitMessage(0)"};
    EXPECT_EQ(expected, watch) << "expected" << Lines(expected) << "\ngot" << Lines(watch);
}

TEST_F(ProgramRunTest, MainWindowClosedWhileWatchingEndsWithZeroAndLeavesTheFiles) {
    lockFromProbe = 1000;  // the installer never locks its file
    std::function<HANDLE(const std::string&)> probe = g_fake.onCreateFile;
    g_fake.onCreateFile = [probe](const std::string& path) {
        if (FakeCallsStartingWith("WM_TIMER") == 3) {  // a close command during the third tick
            MSG close = {};
            close.hwnd = reinterpret_cast<HWND>(g_fake.windows[0]);
            close.message = 0x0112;
            close.wParam = 0xF060;
            g_fake.queue.push_back(close);
        }
        return probe(path);
    };

    int exitCode = RunProgram();

    EXPECT_EQ(0, exitCode) << "expected exit code 0, got " << exitCode;
    EXPECT_EQ(-1, Position(kWaitsForEver)) << "expected the loop to end, got it waiting for ever";
    EXPECT_EQ(3, FakeCallsStartingWith("WM_TIMER"))
        << "expected three ticks, got " << FakeCallsStartingWith("WM_TIMER");
    EXPECT_TRUE(HostFileExists(WorkFile("SETUP.EXE")))
        << "expected the package files left on disk, got SETUP.EXE deleted";
    EXPECT_EQ(0, FakeCallsStartingWith("RemoveDirectoryA"))
        << "expected no clean-up, got a directory removal";
}

struct EndWithoutWatchCase {
    const char* name;
    std::function<void(ProgramRunTest*)> arrange;
    bool expectInstallerStarted;
    bool expectFilesLeft;
    size_t expectedBoxes;
};

class EndWithoutWatchTest : public ProgramRunTest,
                            public ::testing::WithParamInterface<EndWithoutWatchCase> {};

TEST_P(EndWithoutWatchTest, LoopEndsWithZero) {
    const EndWithoutWatchCase& row = GetParam();
    row.arrange(this);

    int exitCode = RunProgram();

    EXPECT_EQ(0, exitCode) << row.name << ": expected exit code 0, got " << exitCode;
    EXPECT_EQ(-1, Position(kWaitsForEver))
        << row.name << ": expected the loop to end, got it waiting for ever";
    EXPECT_EQ(0, FakeCallsStartingWith("WM_TIMER"))
        << row.name << ": expected no tick, got " << FakeCallsStartingWith("WM_TIMER");
    EXPECT_EQ(row.expectInstallerStarted ? 1 : 0, FakeCallsStartingWith("CreateProcessA"))
        << row.name << ": expected " << row.expectInstallerStarted << " starts, got "
        << FakeCallsStartingWith("CreateProcessA");
    EXPECT_EQ(row.expectFilesLeft, HostFileExists(WorkFile("SETUP.EXE")))
        << row.name << ": expected the package files " << (row.expectFilesLeft ? "on" : "off")
        << " the disk, got the opposite";
    EXPECT_EQ(row.expectedBoxes, g_fake.boxes.size())
        << row.name << ": expected " << row.expectedBoxes << " boxes, got " << g_fake.boxes.size();
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EndWithoutWatchCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndWithoutWatchTest,
    ::testing::Values(
        EndWithoutWatchCase{"FailedExtraction",
                            [](ProgramRunTest*) { unlink(HostPath(g_fake.modulePath).c_str()); },
                            false, false, 1},
        EndWithoutWatchCase{"InstallerNotStarted",
                            [](ProgramRunTest*) { FakeFail("CreateProcessA"); }, true,
                            false, 1},
        EndWithoutWatchCase{"TimerNotSet", [](ProgramRunTest*) { FakeFail("SetTimer"); }, true,
                            true, 0},
        EndWithoutWatchCase{"MainWindowClosedDuringExtraction",
                            [](ProgramRunTest*) {
                                g_fake.onPeek = [] {
                                    if (FakeCallsStartingWith("PeekMessageA") != 1) return;
                                    MSG close = {};
                                    close.hwnd = reinterpret_cast<HWND>(g_fake.windows[0]);
                                    close.message = 0x0112;
                                    close.wParam = 0xF060;
                                    g_fake.queue.push_back(close);
                                };
                            },
                            false, true, 0}),
    [](const ::testing::TestParamInfo<EndWithoutWatchCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
