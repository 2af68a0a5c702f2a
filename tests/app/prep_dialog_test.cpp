// The preparation dialog's procedure.
#include "app/prep_dialog.h"

#include "app/win_main.h"
#include "app_fixture.h"
#include "support/host/case_names.h"
#include "support/expected/expected_texts.h"

namespace {

// The fake window goes into g_fake.windows and the handle is its address. "#32770" is the system's
// window class for dialogs.
HWND FakeDialog() {
    FakeWindow* dialog =
        new FakeWindow{"#32770", "", 0x90800840, NULL, nullptr, PrepDialogProc, false, false, NULL};
    g_fake.windows.push_back(dialog);
    return reinterpret_cast<HWND>(dialog);
}

TEST_F(AppTest, InitDialogStoresTheDialogAndSetsThePreparationText) {
    HWND dialog = FakeDialog();

    // Answering 0 to WM_INITDIALOG tells Windows that the procedure leaves the keyboard focus
    // alone.
    EXPECT_EQ(0, PrepDialogProc(dialog, WM_INITDIALOG, 0, 0));
    EXPECT_EQ(dialog, g_hPrepDialog);
    // The whole record is compared, so a second call made during the initialisation would fail
    // here.
    EXPECT_EQ(std::vector<std::string>{std::string("SetDlgItemTextA(dialog, 1000, ") +
                                       kExpectedPreparationText + ")"},
              g_fake.calls);
}

struct OtherMessageCase {
    const char* name;
    UINT message;
};

class OtherMessageTest : public AppTest, public ::testing::WithParamInterface<OtherMessageCase> {};

TEST_P(OtherMessageTest, AnswersFalseAndDoesNothing) {
    HWND dialog = FakeDialog();
    // The wParam of 1 is IDOK for the command message, so even an OK press has to go unanswered.
    EXPECT_EQ(0, PrepDialogProc(dialog, GetParam().message, 1, 0));
    // This holds only if g_hPrepDialog is NULL when the test starts.
    EXPECT_EQ(NULL, g_hPrepDialog);
    EXPECT_TRUE(g_fake.calls.empty()) << ::testing::PrintToString(g_fake.calls);
}

INSTANTIATE_NAMED_CASES(Messages, OtherMessageTest, OtherMessageCase,
                        ::testing::Values(OtherMessageCase{"Command", 0x0111},
                                          OtherMessageCase{"Close", 0x0010},
                                          OtherMessageCase{"Paint", 0x000F},
                                          OtherMessageCase{"Timer", 0x0113}));

}  // namespace
