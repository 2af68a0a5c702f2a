// What the main window does when it is created: the whole preparation of a run.
#pragma once

#include "platform/win32.h"

// Puts up the preparation dialog and extracts the package. After a successful extraction ends
// the dialog, starts the installer and sets the watch timer on `mainWindow`. Posts the quit
// message instead, and starts nothing further: with the exit code of the box shown when the
// extraction fails or the installer cannot be started; with ExitCode::kEndedBeforeInstallerStarted
// when the main window was destroyed meanwhile; with 0 when the timer cannot be set (the
// installer then runs on and its files stay).
void OnMainWindowCreate(HWND mainWindow);
