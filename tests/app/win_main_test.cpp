// The program from its entry point: one launcher at a time, the DLL search restriction, the
// class and the hidden window, and the message loop.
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
         Concat(Concat({CreateMutex(kGlobalLock)}, kRestriction), kRegistration)},
        {"OlderSystemWithoutTheCallStartsUnrestricted", [] {},
         Concat({CreateMutex(kGlobalLock), "GetModuleHandleA(kernel32.dll)",
                 "GetProcAddress(SetDefaultDllDirectories)"},
                kRegistration)},
        {"NoKernelHandleStartsUnrestricted",
         [] {
             // The function is on offer, so the lacking module handle is the sole reason for
             // starting unrestricted. The expected record accordingly has no GetProcAddress line.
             OfferSetDefaultDllDirectories();
             FakeFail("GetModuleHandleA");
         },
         Concat(
             {CreateMutex(kGlobalLock), "GetModuleHandleA(kernel32.dll)", "FAULT GetModuleHandleA"},
             kRegistration)},
        {"GlobalNameRefusedTakesTheSessionName",
         [] {
             OfferSetDefaultDllDirectories();
             // Only the first CreateMutexA fails, so the second attempt, under the session name,
             // goes through.
             FakeFail("CreateMutexA", 1, ERROR_ACCESS_DENIED);
         },
         Concat(Concat({CreateMutex(kGlobalLock), "FAULT CreateMutexA", CreateMutex(kSessionLock)},
                       kRestriction),
                kRegistration)},
        {"BothNamesRefusedRunsUnguarded",
         [] {
             OfferSetDefaultDllDirectories();
             // With no call number given, each CreateMutexA fails. The launcher still carries on
             // to the restriction and the registration instead of refusing to start.
             FakeFail("CreateMutexA");
         },
         Concat(Concat({CreateMutex(kGlobalLock), "FAULT CreateMutexA", CreateMutex(kSessionLock),
                        "FAULT CreateMutexA"},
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

// Another launcher is at work: this one leaves everything as it is and ends at once with 0.
struct HeldLockCase {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> expectedCalls;  // the whole record
};

// In both cases the name exists before the run. CreateMutexA still returns a handle for an
// existing name, so the launcher must close it before it leaves, and the record ends with that.
std::vector<HeldLockCase> HeldLockCases() {
    return {
        {"HeldInTheGlobalNamespace",
         [] { g_fake.mutexes.insert(kGlobalLock); },
         {CreateMutex(kGlobalLock), std::string("CloseHandle(mutex ") + kGlobalLock + ")"}},
        {"HeldInTheSessionWhereTheGlobalNameIsRefused",
         [] {
             g_fake.mutexes.insert(kSessionLock);
             // The refusal of the global name pushes the launcher on to the session name, which is
             // the one already taken.
             FakeFail("CreateMutexA", 1, ERROR_ACCESS_DENIED);
         },
         {CreateMutex(kGlobalLock), "FAULT CreateMutexA", CreateMutex(kSessionLock),
          std::string("CloseHandle(mutex ") + kSessionLock + ")"}},
    };
}

class HeldLockTest : public AppTest, public ::testing::WithParamInterface<HeldLockCase> {};

TEST_P(HeldLockTest, EndsAtOnceWithZeroTouchingNothing) {
    // With a readable image in place, a launcher that ignored the lock would really extract and
    // overwrite files, and the checks below would notice.
    WritePackageImage();
    WritePackageFiles();  // the first launcher's extraction, under way
    GetParam().arrange();

    int exitCode = RunProgram();

    EXPECT_EQ(0, exitCode);
    // As the record holds nothing but mutex calls, the launcher has left before the DLL search
    // restriction as well.
    EXPECT_EQ(GetParam().expectedCalls, g_fake.calls);
    EXPECT_TRUE(g_fake.windows.empty());
    EXPECT_EQ(PackageFileContent(kPayloadFiles, 0), ReadHostFile(WorkFile(kPayloadFiles[0].name)));
}

INSTANTIATE_NAMED_CASES(Held, HeldLockTest, HeldLockCase, ::testing::ValuesIn(HeldLockCases()));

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
