// Starts the installer carried in the package.
#pragma once

#include "payload/exit_codes.h"
#include "platform/win32.h"

// The process of the installer LaunchInstaller started, which the watcher asks whether it has
// ended; null until it is started. Never closed: the handle goes with the launcher's process.
extern HANDLE g_installerProcess;

// Starts setup.exe of the work directory with "-SMS", detached, with the launcher's environment
// and current directory, keeps its process handle in g_installerProcess, closes the thread's and
// returns ExitCode::kSuccess without waiting for it. When the installer cannot be started (or its
// command line would not fit its buffer), tells the user in one box (that it needs administrator
// rights, when that is why), removes the package files and the work directory, and returns the
// exit code of that box; the caller then ends the program with it.
ExitCode LaunchInstaller();
