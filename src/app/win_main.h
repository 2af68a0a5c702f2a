// The program's entry point, called by the platform's start-up code (and by host tests).
#pragma once

#include "../platform/win32.h"

// Restricts the DLL search, registers the class "MyWin" and creates the hidden main window,
// whose creation runs the whole preparation, then runs the message loop. Returns the quit
// message's code, 0 in every case; 0 at once when the class cannot be registered or the main
// window cannot be created. Only `instance` is used.
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                              int showCommand);
