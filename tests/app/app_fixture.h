// The fixture of the windowed program's tests: the launcher's fixture plus fresh globals of the
// program, and the main window as the fake knows it.
#pragma once

#include "support/win32_fake/program_fixture.h"

class AppTest : public ProgramTest {
  protected:
    void SetUp() override;
};

// A window known to the fake, of class "MyWin" with MainWndProc, as the main window would be.
HWND AddMainWindow();

// The module instance the tests start the program with.
extern HINSTANCE const kTestInstance;
