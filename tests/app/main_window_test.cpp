// The main window's procedure: what each message leads to and what it answers.
#include "app/main_window.h"

#include "app/win_main.h"
#include "app_fixture.h"
#include "handoff/launch_installer.h"
#include "payload/work_dir.h"
#include "support/expected/expected_texts.h"
#include "support/host/case_names.h"

namespace {

// Constants the dispatch is checked against, spelled out rather than taken from the stand-in.
const UINT kWmCreate = 0x0001, kWmDestroy = 0x0002, kWmPaint = 0x000F, kWmClose = 0x0010,
           kWmQueryEndSession = 0x0011, kWmEndSession = 0x0016, kWmCommand = 0x0111,
           kWmSysCommand = 0x0112, kWmTimer = 0x0113;
const LRESULT kDefaultResult = 0x0DEF;  // what the fake's default procedure answers

struct DispatchCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    LRESULT expectedResult;
    std::vector<std::string> expectedCalls;  // the record, reduced to the calls below
    bool expectDestroyed;
    bool installerStarted = true;  // whether LaunchInstaller has started the installer
};

const std::vector<std::string> kWatchedCalls = {
    "CreateDialogParamA", "MessageBoxA", "PostQuitMessage", "DestroyWindow",
    "DefWindowProcA",     "CreateFileA", "EndDialog",       "SetTimer"};

std::vector<DispatchCase> DispatchCases() {
    const std::string probe = LockProbeCall();
    return {
        // No package image here: the extraction fails at once, and the quit message follows.
        {"CreateRunsTheCreationHandler",
         kWmCreate,
         0,
         0,
         {"CreateDialogParamA(#103, owner, 0)",
          std::string("MessageBoxA(") + kExpectedSourceUnreadableCaption + ")",
          "PostQuitMessage(" + std::to_string(kExpectedExitSourceUnreadable) + ")"},
         false},
        {"DestroyPostsQuitWithZero", kWmDestroy, 0, 0, {"PostQuitMessage(0)"}, true},
        {"DestroyBeforeTheInstallerStartedPostsQuitWithTwelve",
         kWmDestroy,
         0,
         0,
         {"PostQuitMessage(" + std::to_string(kExpectedExitEndedBeforeInstallerStarted) + ")"},
         true,
         false},
        // Windows asks before it ends the session: the default answer, at once.
        {"QueryEndSessionGetsTheDefault",
         kWmQueryEndSession,
         0,
         kDefaultResult,
         {"DefWindowProcA(17, 0)"},
         false},
        {"EndingSessionDestroysTheWindow",
         kWmEndSession,
         1,
         0,
         {"DestroyWindow", "PostQuitMessage(0)"},
         true},
        {"EndingSessionBeforeTheInstallerStartedQuitsWithTwelve",
         kWmEndSession,
         1,
         0,
         {"DestroyWindow",
          "PostQuitMessage(" + std::to_string(kExpectedExitEndedBeforeInstallerStarted) + ")"},
         true,
         false},
        {"SessionThatGoesOnChangesNothing", kWmEndSession, 0, 0, {}, false},
        {"CommandIsSwallowed", kWmCommand, 0x00010001, 0, {}, false},
        {"SystemCloseDestroysTheWindow",
         kWmSysCommand,
         0xF060,
         1,
         {"DestroyWindow", "PostQuitMessage(0)"},
         true},
        {"SystemCloseComparedOnTheLow16BitsOnly",
         kWmSysCommand,
         0x7ABCF060,
         1,
         {"DestroyWindow", "PostQuitMessage(0)"},
         true},
        {"SystemCloseWithLowBitsSetGetsTheDefault",
         kWmSysCommand,
         0xF062,
         kDefaultResult,
         {"DefWindowProcA(274, 61538)"},
         false},
        {"SystemMinimizeGetsTheDefault",
         kWmSysCommand,
         0xF020,
         kDefaultResult,
         {"DefWindowProcA(274, 61472)"},
         false},
        {"TimerOneGoesToTheWatcher", kWmTimer, 1, 0, {probe}, false},
        {"AnyTimerGoesToTheWatcher", kWmTimer, 77, 0, {probe}, false},
        {"PaintGetsTheDefault", kWmPaint, 0, kDefaultResult, {"DefWindowProcA(15, 0)"}, false},
        // The default handling of a close request destroys the window.
        {"CloseRequestGetsTheDefault",
         kWmClose,
         0,
         kDefaultResult,
         {"DefWindowProcA(16, 0)", "DestroyWindow", "PostQuitMessage(0)"},
         true},
    };
}

class DispatchTest : public AppTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, Message) {
    const DispatchCase& row = GetParam();
    snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
    g_fake.onCreateFile = [](const std::string& path) { return FakeHandle(path); };
    if (row.installerStarted) g_installerProcess = FakeHandle("process");  // and running
    HWND window = AddMainWindow();

    LRESULT result = MainWndProc(window, row.message, row.wParam, 0);

    EXPECT_EQ(row.expectedResult, result);
    EXPECT_EQ(row.expectedCalls, FakeCallsMatching(kWatchedCalls));
    EXPECT_EQ(row.expectDestroyed, g_mainWindowDestroyed);
}

INSTANTIATE_NAMED_CASES(Messages, DispatchTest, DispatchCase, ::testing::ValuesIn(DispatchCases()));

}  // namespace
