// The hidden main window: it carries the message loop, owns the preparation dialog and gets
// the watch timer's ticks.
#pragma once

#include "platform/win32.h"

// The main window's class and title.
extern const char kMainWindowClass[];
extern const char kMainWindowTitle[];

// The main window's procedure. WM_CREATE runs the creation handler; WM_DESTROY posts the quit
// message, with ExitCode::kEndedBeforeInstallerStarted until the installer has been started and
// with 0 from then on; WM_ENDSESSION for a session that ends destroys the window; WM_COMMAND is
// swallowed; the system close command destroys the window and gives 1; every WM_TIMER goes to
// the watcher. These give 0 unless said otherwise; every other message, WM_QUERYENDSESSION and
// other system commands included, gets the default procedure and its result. No message waits:
// nothing here blocks the thread.
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
