#include "app/win_main.h"

#include "app/claim_work_directory.h"
#include "app/dll_search.h"
#include "app/main_window.h"
#include "app/resource.h"

HINSTANCE g_hInstance = NULL;
HWND g_hPrepDialog = NULL;
bool g_mainWindowDestroyed = false;

namespace {

// WS_OVERLAPPEDWINDOW, WS_CLIPCHILDREN and WS_CLIPSIBLINGS, and never WS_VISIBLE: the main window
// is not shown at any time.
const DWORD kMainWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;

}  // namespace

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    g_hInstance = instance;
    // Before any window or file: the first launcher's panel or installer is what the user sees.
    ExitCode claim = ClaimWorkDirectory();
    if (claim != ExitCode::kSuccess) return static_cast<int>(claim);
    // Before any window exists: a dialog makes the system load DLLs on demand.
    RestrictDllSearch();

    WNDCLASSA windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAIN));
    windowClass.hCursor = NULL;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszMenuName = NULL;
    windowClass.lpszClassName = kMainWindowClass;
    if (!RegisterClassA(&windowClass)) return 0;

    // The creation message runs the whole preparation inside this call.
    HWND mainWindow = CreateWindowExA(0, kMainWindowClass, kMainWindowTitle, kMainWindowStyle, 20,
                                      20, 600, 400, NULL, NULL, instance, NULL);
    if (mainWindow == NULL) return 0;  // no window, so nothing would ever end the loop
    (void)UpdateWindow(mainWindow);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0)) {  // ends on the quit message
        (void)TranslateMessage(&msg);
        (void)DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}
