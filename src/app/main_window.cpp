#include "app/main_window.h"

#include "app/creation_handler.h"
#include "app/win_main.h"
#include "handoff/watcher.h"

const char kMainWindowClass[] = "MyWin";
const char kMainWindowTitle[] = "DIZ";

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            OnMainWindowCreate(window);
            return 0;
        case WM_DESTROY:
            g_mainWindowDestroyed = true;
            PostQuitMessage(0);
            return 0;
        case WM_COMMAND:
            return 0;
        case WM_SYSCOMMAND:
            if (LOWORD(wParam) == SC_CLOSE) {
                DestroyWindow(window);
                return 1;
            }
            break;
        case WM_TIMER:  // whatever the timer's identifier
            OnWatchTimer();
            return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
