// The small captionless panel shown while the package is extracted.
#pragma once

#include "platform/win32.h"

// The text the dialog shows in its first text control, in place of the template's.
extern const char kPreparationText[];

// The preparation dialog's procedure. On WM_INITDIALOG stores the dialog in g_hPrepDialog and
// sets the preparation text. Returns FALSE for every message, so the dialog gets its default
// handling and no keyboard focus is set.
INT_PTR CALLBACK PrepDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
