// What the windowed program carries from one message to the next.
#pragma once

#include "../platform/win32.h"

// The module instance passed to WinMain; the dialog template is loaded from it.
extern HINSTANCE g_hInstance;

// The preparation dialog, stored when it is initialised; null until then.
extern HWND g_hPrepDialog;

// Set when the main window has been destroyed. Its quit message may have been taken out of the
// queue by the extraction's draining, so the creation handler looks here once the extraction
// has returned.
extern bool g_mainWindowDestroyed;
