// What the main window does when it is created: the whole preparation of a run.
#pragma once

#include "../platform/win32.h"

// Puts up the preparation dialog and extracts the package. After a successful extraction ends
// the dialog, starts the installer and sets the watch timer on `mainWindow`. Posts the quit
// message with 0 instead, and starts nothing further, when the extraction fails, when the main
// window was destroyed meanwhile, when the installer cannot be started, or when the timer cannot
// be set (the installer then runs on and its files stay).
void OnMainWindowCreate(HWND mainWindow);
