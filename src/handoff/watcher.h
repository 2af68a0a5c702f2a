// The watcher: follows the installer, one timer tick at a time, until it is done with the
// package files.
#pragma once

#include "platform/win32.h"

// False while the watcher waits for the installer to lock its file (Awaiting lock); true from
// the first failed lock probe on (Awaiting release). Never cleared.
extern bool g_installerLockSeen;

// Awaiting lock, once the installer's process has ended: whether the last tick found nothing
// that shows an installer at work, and the GetTickCount value of the first tick of that quiet
// stretch. Any sign of an installer clears the flag.
extern bool g_installerQuiet;
extern DWORD g_installerQuietSince;

// One step of the watcher. Awaiting lock: probes the lock file with an exclusive open; an open
// that fails counts as the lock, sets g_installerLockSeen and blocks for kLockSeenPauseMs. While
// the lock file is free and the installer's process has ended, the watch also ends once nothing
// has shown an installer at work for kInstallerGoneQuietMs: no process runs the work directory's
// setup.exe and none of the installer's windows exists; then it removes the package files and
// posts the quit message with 0. Awaiting release: tries to delete the lock file; once that
// works, or the file is found gone, blocks in steps of kWindowPollIntervalMs for as long as a
// "Setup" dialog or an "InstallShield_Win" window exists, then removes the package files and
// posts the quit message with 0.
void OnWatchTimer();
