// The creation handler: the preparation from the dialog to the watch timer, in its order, and
// each way it ends early.
#include "app/creation_handler.h"

#include <functional>

#include "app/win_main.h"
#include "app/prep_dialog.h"
#include "payload/payload_table.h"
#include "support/app_fixture.h"

namespace {

const std::vector<std::string> kStepCalls = {
    "CreateDialogParamA", "SetDlgItemTextA",  "GetModuleFileNameA", "MessageBoxA",
    "DeleteFileA",        "RemoveDirectoryA", "EndDialog",          "CreateProcessA",
    "CloseHandle",        "SetTimer",         "PostQuitMessage",    "DestroyWindow"};

const char kOpenDialog[] = "CreateDialogParamA(#103, owner, 0)";
const char kSetText[] =
    "SetDlgItemTextA(dialog, 1000, Preparing Velmora Tonalis installation.....)";
const char kExtractionStarts[] = "GetModuleFileNameA(NULL, 1040)";
const char kSpoolDeleted[] = "DeleteFileA(C:\\WINDOWS\\qobrutmpunz)";
const char kEndDialog[] = "EndDialog(dialog, 0)";
const char kStartInstaller[] =
    "CreateProcessA(C:\\WINDOWS\\qobrutmp\\setup.exe, C:\\WINDOWS\\qobrutmp\\setup.exe -SMS)";
const char kSetTimer[] = "SetTimer(window, 1, 500, NULL)";
const char kQuit[] = "PostQuitMessage(0)";

// Posts the system close command to `mainWindow` as the extraction drains its queue for the
// first time, as a user closing the window at that moment would.
void CloseAtFirstDrain(HWND mainWindow) {
    g_fake.onPeek = [mainWindow]() {
        if (FakeCallsStartingWith("PeekMessageA") != 1) return;
        MSG close = {};
        close.hwnd = mainWindow;
        close.message = WM_SYSCOMMAND;
        close.wParam = SC_CLOSE;
        g_fake.queue.push_back(close);
    };
}

std::vector<std::string> PackageRemoval() {
    std::vector<std::string> calls;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        calls.push_back("DeleteFileA(" + WorkFile(kPayloadFiles[row].name) + ")");
    }
    calls.push_back("RemoveDirectoryA(" + std::string(kTestWorkDir) + ")");
    return calls;
}

std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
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
         {kOpenDialog, kSetText, kExtractionStarts, kSpoolDeleted, kEndDialog, kStartInstaller,
          "CloseHandle(36865)", "CloseHandle(36866)", kSetTimer},
         true},
        // No package image: the extraction's box, then the quit; the dialog is not ended.
        {"FailedExtractionPostsQuitOnly",
         [](HWND) {},
         {kOpenDialog, kSetText, kExtractionStarts, "MessageBoxA(Error opening source file)",
          kQuit},
         false},
        {"WithoutDialogTheRunGoesOn",
         [](HWND) {
             WritePackageImage();
             FakeFail("CreateDialogParamA");
         },
         {kOpenDialog, kExtractionStarts, kSpoolDeleted, "EndDialog(unknown, 0)", kStartInstaller,
          "CloseHandle(36865)", "CloseHandle(36866)", kSetTimer},
         true},
        // The installer cannot be started: one box, the package removed, the quit; no timer.
        {"InstallerNotStartedRemovesPackageAndQuits",
         [](HWND) {
             WritePackageImage();
             FakeFail("CreateProcessA");
         },
         Then({kOpenDialog, kSetText, kExtractionStarts, kSpoolDeleted, kEndDialog, kStartInstaller,
               "MessageBoxA(Error)"},
              Then(PackageRemoval(), {kQuit})),
         false},
        // The installer runs, but nothing would tick: quit, and leave its files alone.
        {"TimerNotSetQuitsAndLeavesTheFiles",
         [](HWND) {
             WritePackageImage();
             FakeFail("SetTimer");
         },
         {kOpenDialog, kSetText, kExtractionStarts, kSpoolDeleted, kEndDialog, kStartInstaller,
          "CloseHandle(36865)", "CloseHandle(36866)", kSetTimer, kQuit},
         true},
        // A close command reaches the main window through the extraction's drain; the quit
        // message it posts is drained too, so the handler posts it again and starts nothing.
        {"WindowClosedDuringExtractionStartsNothing",
         [](HWND mainWindow) {
             WritePackageImage();
             CloseAtFirstDrain(mainWindow);
         },
         {kOpenDialog, kSetText, kExtractionStarts, "DestroyWindow", kQuit, kSpoolDeleted, kQuit},
         true},
    };
}

class CreationTest : public AppTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CreationTest, Steps) {
    const CreationCase& row = GetParam();
    g_hInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
    HWND mainWindow = AddMainWindow();
    row.arrange(mainWindow);

    OnMainWindowCreate(mainWindow);

    std::vector<std::string> steps = CallsStartingWith(kStepCalls);
    EXPECT_EQ(row.expectedSteps, steps)
        << row.name << ": expected" << Lines(row.expectedSteps) << "\ngot" << Lines(steps);
    EXPECT_EQ(row.expectFilesLeft, HostFileExists(WorkFile("SETUP.EXE")))
        << row.name << ": expected the package files " << (row.expectFilesLeft ? "on" : "off")
        << " the disk, got the opposite";
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CreationCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Paths, CreationTest, ::testing::ValuesIn(CreationCases()),
                         [](const ::testing::TestParamInfo<CreationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AppTest, DialogIsOwnedByTheMainWindowAndEndedAfterASuccessfulExtraction) {
    g_hInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
    HWND mainWindow = AddMainWindow();
    WritePackageImage();

    OnMainWindowCreate(mainWindow);

    ASSERT_EQ(2u, g_fake.windows.size())
        << "expected the main window and the dialog, got " << g_fake.windows.size() << " windows";
    const FakeWindow* dialog = g_fake.windows[1];
    EXPECT_EQ(reinterpret_cast<HWND>(const_cast<FakeWindow*>(dialog)), g_hPrepDialog)
        << "expected g_hPrepDialog to be the dialog, got another handle";
    EXPECT_EQ(mainWindow, dialog->parent) << "expected the main window as owner, got another";
    EXPECT_EQ(g_hInstance, dialog->instance) << "expected the module instance, got another";
    EXPECT_TRUE(dialog->dialogProc == PrepDialogProc)
        << "expected PrepDialogProc as the dialog's procedure, got another";
    EXPECT_TRUE(dialog->dialogEnded) << "expected the dialog ended, got it still up";
    EXPECT_FALSE(dialog->destroyed) << "expected the dialog not destroyed, got it destroyed";
    ASSERT_EQ(1u, g_fake.timers.size()) << "expected one timer, got " << g_fake.timers.size();
    EXPECT_EQ(mainWindow, g_fake.timers[0].window)
        << "expected the timer on the main window, got another window";
    for (int row = 0; row < kPayloadFileCount; ++row) {
        std::string content = ReadHostFile(WorkFile(kPayloadFiles[row].name));
        EXPECT_TRUE(content == PackageFileContent(row))
            << kPayloadFiles[row].name << ": expected " << kPayloadFiles[row].size
            << " bytes as packed, got " << content.size() << " bytes that differ";
    }
}

TEST_F(AppTest, WindowClosedDuringExtractionLeavesOneQuitMessageQueued) {
    HWND mainWindow = AddMainWindow();
    WritePackageImage();
    CloseAtFirstDrain(mainWindow);

    OnMainWindowCreate(mainWindow);

    ASSERT_EQ(1u, g_fake.queue.size())
        << "expected one queued message, got " << g_fake.queue.size();
    EXPECT_EQ(0x0012u, g_fake.queue[0].message)
        << "expected WM_QUIT, got " << g_fake.queue[0].message;
    EXPECT_EQ(0u, g_fake.queue[0].wParam) << "expected code 0, got " << g_fake.queue[0].wParam;
    EXPECT_TRUE(g_fake.timers.empty()) << "expected no timer, got " << g_fake.timers.size();
}

}  // namespace
