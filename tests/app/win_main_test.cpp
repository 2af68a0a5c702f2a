// The program from its entry point: one launcher at a time and none beside a running
// installation, the DLL search restriction, the class and the hidden window, and the message
// loop.
#include "app/win_main.h"

#include "app/main_window.h"
#include "app_fixture.h"
#include "support/host/case_names.h"
#include "support/package/package_data.h"

namespace {

const char* const kGlobalLock = kExpectedGlobalLockName;
const char* const kSessionLock = kExpectedSessionLockName;

// Records the flags it is given, so that the expected records can tell which search restriction
// was asked for and at what point.
BOOL WINAPI FakeSetDefaultDllDirectories(DWORD directoryFlags) {
    FakeRecord("SetDefaultDllDirectories(" + std::to_string(directoryFlags) + ")");
    return TRUE;
}

// Without this entry the lookup of the name comes back empty, which is how a case plays an older
// system. The cast passes through void* because the two function types differ.
void OfferSetDefaultDllDirectories() {
    g_fake.kernelProcs["SetDefaultDllDirectories"] =
        reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeSetDefaultDllDirectories));
}

// The command line is a writable array because WinMain takes a non-const char pointer, which a
// string literal cannot supply.
int RunProgram() {
    char commandLine[] = "";
    return WinMain(kTestInstance, NULL, commandLine, 1);
}

// The record line of one lock attempt. FALSE means that the launcher does not ask to own the
// mutex: the existence of the name alone is the lock.
std::string CreateMutex(const char* name) {
    return std::string("CreateMutexA(NULL, FALSE, ") + name + ")";
}

// Where `line` first appears in the record, or -1.
int Position(const std::string& line) {
    // The comparison takes in the arguments too, so a call with one differing argument counts as
    // absent. A result of 0 is a hit, the first call of the run.
    for (size_t i = 0; i < g_fake.calls.size(); ++i) {
        if (g_fake.calls[i] == line) return static_cast<int>(i);
    }
    return -1;
}

// The exclusive open of `path`, as the probe for a running installation makes it.
std::string ExclusiveOpen(const std::string& path) {
    return "CreateFileA(" + path +
           ", GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)";
}

// The probe of every package file of an empty Windows directory, which finds none.
std::vector<std::string> ProbeOfNoPackage() {
    std::vector<std::string> calls = {"GetWindowsDirectoryA(1040)"};
    for (int row = 0; row < kPayloadFileCount; ++row) {
        calls.push_back(ExclusiveOpen(WorkFile(kPayloadFiles[row].name)));
    }
    return calls;
}

// RegisterClassA has to stay last here, since StartTest cuts the record right after it.
const std::vector<std::string> kRegistration = {"LoadIconA(#101)", "GetStockObject(BLACK_BRUSH)",
                                                "RegisterClassA(MyWin)"};
const std::vector<std::string> kRestriction = {
    "GetModuleHandleA(kernel32.dll)", "GetProcAddress(SetDefaultDllDirectories)",
    "SetDefaultDllDirectories(2048)"};  // LOAD_LIBRARY_SEARCH_SYSTEM32

struct StartCase {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> expectedStart;  // the record up to the class registration
};

std::vector<StartCase> StartCases() {
    return {
        {"LockThenRestrictionBeforeAnyWindow", [] { OfferSetDefaultDllDirectories(); },
         Concat(Concat(Concat({CreateMutex(kGlobalLock)}, ProbeOfNoPackage()), kRestriction),
                kRegistration)},
        {"OlderSystemWithoutTheCallStartsUnrestricted", [] {},
         Concat(
             Concat(Concat({CreateMutex(kGlobalLock)}, ProbeOfNoPackage()),
                    {"GetModuleHandleA(kernel32.dll)", "GetProcAddress(SetDefaultDllDirectories)"}),
             kRegistration)},
        {"NoKernelHandleStartsUnrestricted",
         [] {
             OfferSetDefaultDllDirectories();
             FakeFail("GetModuleHandleA");
         },
         Concat(Concat(Concat({CreateMutex(kGlobalLock)}, ProbeOfNoPackage()),
                       {"GetModuleHandleA(kernel32.dll)", "FAULT GetModuleHandleA"}),
                kRegistration)},
        // A system without the global namespace refuses the name itself.
        {"GlobalNameRefusedTakesTheSessionName",
         [] {
             OfferSetDefaultDllDirectories();
             FakeFail("CreateMutexA", 1, ERROR_PATH_NOT_FOUND);
         },
         Concat(Concat(Concat({CreateMutex(kGlobalLock), "FAULT CreateMutexA",
                               CreateMutex(kSessionLock)},
                              ProbeOfNoPackage()),
                       kRestriction),
                kRegistration)},
        {"BothNamesRefusedRunsUnguarded",
         [] {
             OfferSetDefaultDllDirectories();
             FakeFail("CreateMutexA");
         },
         Concat(Concat(Concat({CreateMutex(kGlobalLock), "FAULT CreateMutexA",
                               CreateMutex(kSessionLock), "FAULT CreateMutexA"},
                              ProbeOfNoPackage()),
                       kRestriction),
                kRegistration)},
        // Without the Windows directory there is no work directory to probe: the extraction's
        // box tells.
        {"NoWindowsDirectoryLeavesTheProbeToTheExtraction",
         [] {
             OfferSetDefaultDllDirectories();
             FakeFail("GetWindowsDirectoryA", 1);
         },
         Concat(Concat({CreateMutex(kGlobalLock), "GetWindowsDirectoryA(1040)",
                        "FAULT GetWindowsDirectoryA"},
                       kRestriction),
                kRegistration)},
    };
}

class StartTest : public AppTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, LockAndDllSearchBeforeAnyWindow) {
    GetParam().arrange();

    int exitCode = RunProgram();

    std::vector<std::string> start;
    // "RegisterClassA" has 14 characters, so the prefix matches whatever class name follows.
    // Should the registration never come, the whole record is kept and the comparison below fails.
    for (const std::string& call : g_fake.calls) {  // ends at the registration
        start.push_back(call);
        if (call.compare(0, 14, "RegisterClassA") == 0) break;
    }
    EXPECT_EQ(GetParam().expectedStart, start);
    EXPECT_EQ(kExpectedExitSourceUnreadable, exitCode);  // no package image: its box ends the run
    // Whatever happened to the lock or the restriction, the run still got as far as creating its
    // one window.
    EXPECT_EQ(1, FakeCallsStartingWith("CreateWindowExA"));
}

INSTANTIATE_NAMED_CASES(Starts, StartTest, StartCase, ::testing::ValuesIn(StartCases()));

// Another launcher is at work, or the installation one started: this one leaves everything as it
// is and ends at once with 11.
struct HeldLockCase {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> expectedCalls;  // the whole record
};

// Makes the exclusive open of the work directory's package file `name` fail with `error`; every
// other file opens as it is on the disk.
void ShareNothing(const std::string& name, DWORD error) {
    std::string refused = WorkFile(name);
    g_fake.onCreateFile = [refused, error](const std::string& path) -> HANDLE {
        if (path == refused) {
            g_fake.lastError = error;
            return INVALID_HANDLE_VALUE;
        }
        if (!HostFileExists(path)) {
            g_fake.lastError = ERROR_FILE_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        return FakeHandle(path);
    };
}

// The probe of the package files before row `row`, each present and closed again.
std::vector<std::string> ProbeUpTo(int row) {
    std::vector<std::string> calls = {"GetWindowsDirectoryA(1040)"};
    for (int before = 0; before < row; ++before) {
        calls.push_back(ExclusiveOpen(WorkFile(kPayloadFiles[before].name)));
        calls.push_back("CloseHandle(" + WorkFile(kPayloadFiles[before].name) + ")");
    }
    return calls;
}

std::vector<HeldLockCase> HeldLockCases() {
    return {
        {"HeldInTheGlobalNamespace",
         [] { g_fake.mutexes.insert(kGlobalLock); },
         {CreateMutex(kGlobalLock), std::string("CloseHandle(mutex ") + kGlobalLock + ")"}},
        {"HeldInTheSessionWhereTheGlobalNameIsRefused",
         [] {
             g_fake.mutexes.insert(kSessionLock);
             FakeFail("CreateMutexA", 1, ERROR_PATH_NOT_FOUND);
         },
         {CreateMutex(kGlobalLock), "FAULT CreateMutexA", CreateMutex(kSessionLock),
          std::string("CloseHandle(mutex ") + kSessionLock + ")"}},
        // A launcher with administrator rights holds a global name this one may not open: no
        // reason to take the session's name and run beside it.
        {"GlobalNameHeldWithOtherRights",
         [] { FakeFail("CreateMutexA", 1, ERROR_ACCESS_DENIED); },
         {CreateMutex(kGlobalLock), "FAULT CreateMutexA"}},
        // The first launcher was ended while its installer runs: the installer holds its lock
        // file, or runs setup.exe, of the work directory.
        {"LockFileInUseByARunningInstallation",
         [] { ShareNothing(kPayloadFiles[kInstallerLockRow].name, kErrorSharingViolation); },
         Concat(Concat({CreateMutex(kGlobalLock)}, ProbeUpTo(kInstallerLockRow)),
                {ExclusiveOpen(WorkFile(kPayloadFiles[kInstallerLockRow].name))})},
        {"SetupInUseByARunningInstallation",
         [] { ShareNothing(kPayloadFiles[0].name, kErrorSharingViolation); },
         {CreateMutex(kGlobalLock), "GetWindowsDirectoryA(1040)",
          ExclusiveOpen(WorkFile(kPayloadFiles[0].name))}},
    };
}

class HeldLockTest : public AppTest, public ::testing::WithParamInterface<HeldLockCase> {};

TEST_P(HeldLockTest, EndsAtOnceWithElevenTouchingNothing) {
    WritePackageImage();
    WritePackageFiles();  // the first launcher's extraction, under way
    GetParam().arrange();

    int exitCode = RunProgram();

    EXPECT_EQ(kExpectedExitAnotherAtWork, exitCode);
    EXPECT_EQ(GetParam().expectedCalls, g_fake.calls);
    EXPECT_TRUE(g_fake.windows.empty());
    EXPECT_EQ(PackageFileContent(kPayloadFiles, 0), ReadHostFile(WorkFile(kPayloadFiles[0].name)));
}

INSTANTIATE_NAMED_CASES(Held, HeldLockTest, HeldLockCase, ::testing::ValuesIn(HeldLockCases()));

// A package file that cannot be opened for another reason than another process's use (read-only,
// protected) shows no installation at work: the launcher goes on, and the extraction tells.
TEST_F(AppTest, PackageFileRefusedOtherwiseIsLeftToTheExtraction) {
    WritePackageFiles();
    ShareNothing(kPayloadFiles[3].name, ERROR_ACCESS_DENIED);

    (void)RunProgram();

    EXPECT_EQ(1, FakeCallsStartingWith("CreateWindowExA"));
    EXPECT_EQ(1, FakeCallsStartingWith("CloseHandle(" + WorkFile(kPayloadFiles[14].name) + ")"));
}

TEST_F(AppTest, RegistersTheClassAndCreatesTheHiddenMainWindow) {
    int exitCode = RunProgram();

    EXPECT_EQ(kTestInstance, g_hInstance);
    // An assertion that stops the test, because the next line reads the first element.
    ASSERT_EQ(1u, g_fake.classes.size());
    const WNDCLASSA& windowClass = g_fake.classes[0];
    EXPECT_STREQ("MyWin", windowClass.lpszClassName);
    EXPECT_TRUE(windowClass.lpfnWndProc == MainWndProc);
    // Loads the icon again and compares handles, which relies on the fake giving the same handle
    // for the same resource. This adds a line to the record, but none that the later checks look
    // at.
    EXPECT_EQ(LoadIconA(kTestInstance, MAKEINTRESOURCEA(101)), windowClass.hIcon);

    // WS_OVERLAPPEDWINDOW with both clip styles, and never WS_VISIBLE.
    EXPECT_GE(Position("CreateWindowExA(0x0, 0x06CF0000, MyWin, DIZ, 20, 20, 600, 400, NULL, "
                       "NULL, instance, NULL)"),
              0)
        << ::testing::PrintToString(FakeCallsMatching({"CreateWindowExA"}));

    // After the creation: UpdateWindow, then the loop on every window and message.
    std::vector<std::string> loop = FakeCallsMatching({"UpdateWindow", "GetMessageA"});
    // One GetMessageA is enough: the extraction fails while the window is being created, so the
    // quit message is already queued when the loop starts.
    EXPECT_EQ(std::vector<std::string>({"UpdateWindow(window)", "GetMessageA(NULL, 0, 0)"}), loop);
    EXPECT_EQ(kExpectedExitSourceUnreadable, exitCode);  // no package image: its box ends the run
}

// A failing call is still recorded. A refused window creation therefore counts as 1, while a
// refused registration ends the run before any creation and gives 0.
struct EarlyEndCase {
    const char* name;
    const char* failingCall;
    int expectedWindowCreations;
};

class EarlyEndTest : public AppTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEndTest, ReturnsZeroWithoutTheLoop) {
    // The image is there so that the planned failure is the only thing that can end the run early.
    WritePackageImage();
    FakeFail(GetParam().failingCall);

    int exitCode = RunProgram();

    EXPECT_EQ(0, exitCode);
    EXPECT_EQ(GetParam().expectedWindowCreations, FakeCallsStartingWith("CreateWindowExA"));
    EXPECT_EQ(0, FakeCallsStartingWith("GetMessageA"));
    EXPECT_EQ(0, FakeCallsStartingWith("CreateProcessA"));
}

INSTANTIATE_NAMED_CASES(EarlyEnds, EarlyEndTest, EarlyEndCase,
                        ::testing::Values(EarlyEndCase{"ClassNotRegistered", "RegisterClassA", 0},
                                          EarlyEndCase{"MainWindowNotCreated", "CreateWindowExA",
                                                       1}));

// The loop must return the wParam of the first WM_QUIT it takes. The 7 differs from both the
// success code 0 and the code of the failed extraction, so neither can pass for it.
TEST_F(AppTest, ReturnsTheCodeOfTheQuitMessageThatEndsTheLoop) {
    MSG quit = {};
    quit.message = WM_QUIT;
    quit.wParam = 7;
    g_fake.queue.push_back(quit);  // ahead of the one the failed extraction posts
    EXPECT_EQ(7, RunProgram());
}

}  // namespace
