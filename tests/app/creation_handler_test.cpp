// The creation handler: the preparation from the dialog to the watch timer, in its order, and
// each way it ends early.
#include "app/creation_handler.h"

#include <functional>

#include "app/prep_dialog.h"
#include "app/win_main.h"
#include "app_fixture.h"
#include "payload/payload_table.h"
#include "support/expected/expected_layout.h"
#include "support/expected/expected_texts.h"
#include "support/host/case_names.h"

namespace {

// The handler's own steps; what the extraction and the launch do inside is theirs to test.
const std::vector<std::string> kStepCalls = {
    "CreateDialogParamA", "SetDlgItemTextA", "GetModuleFileNameW", "MessageBoxA",  "EndDialog",
    "CreateProcessA",     "SetTimer",        "PostQuitMessage",    "DestroyWindow"};

const char kOpenDialog[] = "CreateDialogParamA(#103, owner, 0)";
const std::string kSetText =
    std::string("SetDlgItemTextA(dialog, 1000, ") + kExpectedPreparationText + ")";
const std::string kExtractionStarts =
    "GetModuleFileNameW(NULL, " + std::to_string(kExpectedModulePathCapacity) + ")";
const char kEndDialog[] = "EndDialog(dialog, 0)";
const std::string kStartInstaller = InstallerStartCall();
const char kSetTimer[] = "SetTimer(window, 1, 500, NULL)";
const char kQuit[] = "PostQuitMessage(0)";

// The quit message of a run that a failure box ends, with that box's exit code.
std::string QuitWith(int exitCode) {
    return "PostQuitMessage(" + std::to_string(exitCode) + ")";
}

// Queues the system close command for `mainWindow` as the extraction drains its queue for the
// first time, as a user closing the window at that moment would.
void CloseAtFirstDrain(HWND mainWindow) {
    g_fake.onPeek = [mainWindow]() {
        if (FakeCallsStartingWith("PeekMessageA") == 1) {
            g_fake.queue.push_back(SystemCloseMessage(mainWindow));
        }
    };
}

struct CreationCase {
    const char* name;
    std::function<void(HWND mainWindow)> arrange;
    std::vector<std::string> expectedSteps;
    bool expectFilesLeft;
};

std::vector<CreationCase> CreationCases() {
    return {
        {"SuccessEndsDialogThenStartsInstallerThenSetsTimer",
         [](HWND) { WritePackageImage(); },
         {kOpenDialog, kSetText, kExtractionStarts, kEndDialog, kStartInstaller, kSetTimer},
         true},
        // No package image: the extraction's box, then the quit with its code; the dialog is not
        // ended.
        {"FailedExtractionPostsQuitOnly",
         [](HWND) {},
         {kOpenDialog, kSetText, kExtractionStarts,
          std::string("MessageBoxA(") + kExpectedSourceUnreadableCaption + ")",
          QuitWith(kExpectedExitSourceUnreadable)},
         false},
        {"WithoutDialogTheRunGoesOn",
         [](HWND) {
             WritePackageImage();
             FakeFail("CreateDialogParamA");
         },
         {kOpenDialog, kExtractionStarts, "EndDialog(unknown, 0)", kStartInstaller, kSetTimer},
         true},
        // The launch reports and removes the package itself; the handler only ends the run.
        {"InstallerNotStartedQuitsWithoutTimer",
         [](HWND) {
             WritePackageImage();
             FakeFail("CreateProcessA");
         },
         {kOpenDialog, kSetText, kExtractionStarts, kEndDialog, kStartInstaller,
          std::string("MessageBoxA(") + kExpectedErrorCaption + ")",
          QuitWith(kExpectedExitInstallerNotStarted)},
         false},
        // The installer runs, but nothing would tick: quit, and leave its files alone.
        {"TimerNotSetQuitsAndLeavesTheFiles",
         [](HWND) {
             WritePackageImage();
             FakeFail("SetTimer");
         },
         {kOpenDialog, kSetText, kExtractionStarts, kEndDialog, kStartInstaller, kSetTimer, kQuit},
         true},
        // A close command reaches the main window through the extraction's drain; the quit
        // message it posts is drained too, so the handler posts it again, starts nothing and
        // takes the extracted files off the disk. Both tell that the run ended before the
        // installer started.
        {"WindowClosedDuringExtractionStartsNothing",
         [](HWND mainWindow) {
             WritePackageImage();
             CloseAtFirstDrain(mainWindow);
         },
         {kOpenDialog, kSetText, kExtractionStarts, "DestroyWindow",
          QuitWith(kExpectedExitEndedBeforeInstallerStarted),
          QuitWith(kExpectedExitEndedBeforeInstallerStarted)},
         false},
    };
}

class CreationTest : public AppTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CreationTest, Steps) {
    g_hInstance = kTestInstance;
    HWND mainWindow = AddMainWindow();
    GetParam().arrange(mainWindow);

    OnMainWindowCreate(mainWindow);

    EXPECT_EQ(GetParam().expectedSteps, FakeCallsMatching(kStepCalls));
    EXPECT_EQ(GetParam().expectFilesLeft, HostFileExists(WorkFile(kPayloadFiles[0].name)));
}

INSTANTIATE_NAMED_CASES(Paths, CreationTest, CreationCase, ::testing::ValuesIn(CreationCases()));

TEST_F(AppTest, DialogIsOwnedByTheMainWindowAndTheTimerSetOnIt) {
    g_hInstance = kTestInstance;
    HWND mainWindow = AddMainWindow();
    WritePackageImage();

    OnMainWindowCreate(mainWindow);

    ASSERT_EQ(2u, g_fake.windows.size());
    const FakeWindow* dialog = g_fake.windows[1];
    EXPECT_EQ(reinterpret_cast<HWND>(const_cast<FakeWindow*>(dialog)), g_hPrepDialog);
    EXPECT_EQ(mainWindow, dialog->parent);
    EXPECT_EQ(kTestInstance, dialog->instance);
    EXPECT_TRUE(dialog->dialogProc == PrepDialogProc);
    EXPECT_TRUE(dialog->dialogEnded);
    EXPECT_FALSE(dialog->destroyed);
    ASSERT_EQ(1u, g_fake.timers.size());
    EXPECT_EQ(mainWindow, g_fake.timers[0].window);
}

TEST_F(AppTest, WindowClosedDuringExtractionLeavesOneQuitMessageQueued) {
    HWND mainWindow = AddMainWindow();
    WritePackageImage();
    CloseAtFirstDrain(mainWindow);

    OnMainWindowCreate(mainWindow);

    ASSERT_EQ(1u, g_fake.queue.size());
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), g_fake.queue[0].message);
    EXPECT_EQ(static_cast<WPARAM>(kExpectedExitEndedBeforeInstallerStarted),
              g_fake.queue[0].wParam);
    EXPECT_TRUE(g_fake.timers.empty());
}

}  // namespace
