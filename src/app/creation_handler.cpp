#include "app/creation_handler.h"

#include "app/prep_dialog.h"
#include "app/resource.h"
#include "app/win_main.h"
#include "handoff/handoff_constants.h"
#include "handoff/launch_installer.h"
#include "payload/extract_payload.h"

void OnMainWindowCreate(HWND mainWindow) {
    // The dialog stores its own handle in g_hPrepDialog; the one returned here is not needed.
    (void)CreateDialogParamA(g_hInstance, MAKEINTRESOURCEA(IDD_PREPARING), mainWindow,
                             PrepDialogProc, 0);

    // The extraction drains the queue, so a destroyed main window may have lost its quit
    // message in there: g_mainWindowDestroyed tells. A failure's box has its own exit code.
    ExitCode extraction = ExtractPayload();
    if (extraction != ExitCode::kSuccess) {
        PostQuitMessage(static_cast<int>(extraction));
        return;
    }
    if (g_mainWindowDestroyed) {
        // Closed before the installer started: nothing of the run is of use any more.
        RemoveRunFiles();
        PostQuitMessage(static_cast<int>(ExitCode::kEndedBeforeInstallerStarted));
        return;
    }

    (void)EndDialog(g_hPrepDialog, 0);
    ExitCode launch = LaunchInstaller();
    if (launch != ExitCode::kSuccess) {
        PostQuitMessage(static_cast<int>(launch));
        return;
    }
    // Without the timer nothing would ever end the message loop; the installer runs on.
    if (SetTimer(mainWindow, kWatchTimerId, kWatchIntervalMs, NULL) == 0) PostQuitMessage(0);
}
