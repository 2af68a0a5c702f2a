// Starts the installer carried in the package.
#pragma once

#include "payload/exit_codes.h"
#include "platform/win32.h"

// The process of the installer LaunchInstaller started, which the watcher asks whether it has
// ended and for its exit code; null until it is started. Never closed: the handle goes with the
// launcher's process.
extern HANDLE g_installerProcess;

// The job setup.exe and every process it starts run in, which the watcher asks whether any of
// them still runs; null where no job could be made or setup.exe could not be put in it (a
// launcher that runs in a job of its own, on Windows 7 and earlier). It limits nothing: the
// installer runs on when the launcher ends, and a process that asks to leave the job may.
extern HANDLE g_installerJob;

// Starts setup.exe of the work directory with "-SMS", detached, with the launcher's environment
// and current directory, suspended until it is in a job of its own (so that no process it starts
// escapes the job), keeps its process handle in g_installerProcess and the job in
// g_installerJob, closes the thread's and returns ExitCode::kSuccess without waiting for it. When
// the installer cannot be started (or its command line would not fit its buffer), tells the user in
// one box (that it needs administrator rights, when that is why), removes the package files and the
// work directory, and returns the exit code of that box; the caller then ends the program with it.
ExitCode LaunchInstaller();
