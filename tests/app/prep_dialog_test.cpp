// The preparation dialog's procedure.
#include "app/prep_dialog.h"

#include "app/win_main.h"
#include "support/app_fixture.h"

namespace {

HWND FakeDialog() {
    FakeWindow* dialog =
        new FakeWindow{"#32770", "", 0x90800840, NULL, nullptr, PrepDialogProc, false, false};
    g_fake.windows.push_back(dialog);
    return reinterpret_cast<HWND>(dialog);
}

TEST_F(AppTest, InitDialogStoresTheDialogAndSetsThePreparationText) {
    HWND dialog = FakeDialog();
    INT_PTR result = PrepDialogProc(dialog, 0x0110, 0, 0);

    EXPECT_EQ(0, result) << "expected FALSE, got " << result;
    EXPECT_EQ(dialog, g_hPrepDialog) << "expected the dialog stored, got another handle";
    std::vector<std::string> expected = {
        "SetDlgItemTextA(dialog, 1000, Preparing Velmora Tonalis installation.....)"};
    EXPECT_EQ(expected, g_fake.calls)
        << "expected" << Lines(expected) << "\ngot" << Lines(g_fake.calls);
}

struct OtherMessageCase {
    const char* name;
    UINT message;
};

class OtherMessageTest : public AppTest, public ::testing::WithParamInterface<OtherMessageCase> {};

TEST_P(OtherMessageTest, AnswersFalseAndDoesNothing) {
    const OtherMessageCase& row = GetParam();
    HWND dialog = FakeDialog();
    INT_PTR result = PrepDialogProc(dialog, row.message, 1, 0);
    EXPECT_EQ(0, result) << row.name << ": expected FALSE, got " << result;
    EXPECT_EQ(NULL, g_hPrepDialog) << row.name << ": expected no handle stored, got one";
    EXPECT_TRUE(g_fake.calls.empty())
        << row.name << ": expected no call, got" << Lines(g_fake.calls);
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OtherMessageCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Messages, OtherMessageTest,
                         ::testing::Values(OtherMessageCase{"Command", 0x0111},
                                           OtherMessageCase{"Close", 0x0010},
                                           OtherMessageCase{"Paint", 0x000F},
                                           OtherMessageCase{"Timer", 0x0113}),
                         [](const ::testing::TestParamInfo<OtherMessageCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
