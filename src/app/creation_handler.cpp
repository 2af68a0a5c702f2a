#include "creation_handler.h"

#include "../handoff/handoff_constants.h"
#include "../handoff/launch_installer.h"
#include "../payload/extract_payload.h"
#include "prep_dialog.h"
#include "resource.h"
#include "win_main.h"

void OnMainWindowCreate(HWND mainWindow) {
    // The dialog stores its own handle in g_hPrepDialog; the one returned here is not needed.
    (void)CreateDialogParamA(g_hInstance, MAKEINTRESOURCEA(IDD_PREPARING), mainWindow,
                             PrepDialogProc, 0);

    // The extraction drains the queue, so a destroyed main window may have lost its quit
    // message in there: g_mainWindowDestroyed tells.
    if (!ExtractPayload() || g_mainWindowDestroyed) {
        PostQuitMessage(0);
        return;
    }

    (void)EndDialog(g_hPrepDialog, 0);
    if (!LaunchInstaller()) {
        PostQuitMessage(0);
        return;
    }
    // Without the timer nothing would ever end the message loop.
    if (SetTimer(mainWindow, kWatchTimerId, kWatchIntervalMs, NULL) == 0) PostQuitMessage(0);
}
