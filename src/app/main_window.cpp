#include "app/main_window.h"

#include "app/creation_handler.h"
#include "app/win_main.h"
#include "handoff/launch_installer.h"
#include "handoff/watcher.h"

const char kMainWindowClass[] = "MyWin";
const char kMainWindowTitle[] = "DIZ";

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            OnMainWindowCreate(window);
            return 0;
        case WM_DESTROY:
            // Before the installer's start nothing has been done; after it, the installer runs
            // on and the launcher has nothing to tell of it.
            g_mainWindowDestroyed = true;
            PostQuitMessage(g_installerProcess == NULL
                                ? static_cast<int>(ExitCode::kEndedBeforeInstallerStarted)
                                : 0);
            return 0;
        case WM_ENDSESSION:
            // The session ends once this returns: the run ends as if the window were closed.
            if (wParam) DestroyWindow(window);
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
