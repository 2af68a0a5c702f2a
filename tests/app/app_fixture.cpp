/*
 * Clears the program's globals before each test and registers a fake main window that carries the
 * real MainWndProc.
 */
#include "app_fixture.h"

#include "app/main_window.h"
#include "app/win_main.h"

HINSTANCE const kTestInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));

void AppTest::SetUp() {
    ProgramTest::SetUp();
    g_hInstance = NULL;
    g_hPrepDialog = NULL;
    g_mainWindowDestroyed = false;
}

HWND AddMainWindow() {
    FakeWindow* window = new FakeWindow{"MyWin", "DIZ", 0x06CF0000, NULL,         MainWndProc,
                                        nullptr, false, false,      kTestInstance};
    g_fake.windows.push_back(window);
    // The handle is the FakeWindow's own address, so casting recovers it.
    return reinterpret_cast<HWND>(window);
}
