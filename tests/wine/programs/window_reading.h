// Reading other processes' windows without ever blocking on them: the launcher's thread does
// not handle messages while it splits the package or while its watcher waits, so every read
// here either takes the text the window manager keeps or gives up after a time-out.
#pragma once

#include "platform/win32.h"

// The top-level window of the dialog-box class (the atom 32770) after `after` in the window
// list, or the first when `after` is NULL; NULL after the last. The window manager does the
// search, which keeps a poll of the desktop cheap.
HWND NextTopLevelDialog(HWND after);

// The launcher's preparation dialog: a top-level dialog-class window with a child control of
// identifier 1000. Returns the first one found, visible or not, or NULL.
HWND FindPreparationDialog();

// Returns 1 when the top-level dialog-class window `window` has a visible push button of
// identifier IDOK and no control 1000: a message box, not the preparation dialog.
int IsMessageBox(HWND window);

// Asks a static control for the icon it shows (STM_GETICON), waiting at most 15 s for the
// launcher to answer. Returns 1 when it shows one, 0 when it shows none, -1 when the control did
// not answer in time.
int StaticShowsIcon(HWND control);

// Copies the class name of `window` into `out` (capacity `outSize`). Returns `out`.
char* WindowClassName(HWND window, char* out, int outSize);
