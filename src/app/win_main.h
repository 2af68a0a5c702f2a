// The program's entry point, called by the platform's start-up code (and by host tests), and
// what the windowed program carries from one message to the next.
#pragma once

#include "platform/win32.h"

// The module instance passed to WinMain; the dialog template is loaded from it.
extern HINSTANCE g_hInstance;

// The preparation dialog, stored when it is initialised; null until then.
extern HWND g_hPrepDialog;

// Set when the main window has been destroyed. Its quit message may have been taken out of the
// queue by the extraction's draining, so the creation handler looks here once the extraction
// has returned.
extern bool g_mainWindowDestroyed;

// Returns ExitCode::kAnotherAtWork at once, having done nothing else, when another launcher or
// an installation from the work directory is at work on this machine. Otherwise restricts the DLL
// search, registers the class "MyWin" and creates the hidden main window, whose creation runs the
// whole preparation, then runs the message loop. Returns the quit message's code: the installer's
// exit code once it ran, the exit code of its box (exit_codes.h) when a failure ended it,
// ExitCode::kEndedBeforeInstallerStarted when the main window was closed before the installer
// started; 0 at once when the class cannot be registered or the main window cannot be created. Only
// `instance` is used.
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                              int showCommand);
