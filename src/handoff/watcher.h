// The watcher: follows the installer, one timer tick at a time, until it is done with the
// package files. No tick blocks the thread, so the main window answers every message at once.
#pragma once

#include "platform/win32.h"

// Where the watch stands. The watch goes through these in this order and never back.
enum WatchState {
    kAwaitingLock,          // each tick probes the lock file; the installer has not taken it
    kLockSeenPause,         // the lock was seen; kLockSeenPauseMs pass before the first deletion
    kAwaitingRelease,       // each tick tries to delete the lock file
    kAwaitingWindows,       // the installer's windows are searched every kWindowPollIntervalMs
    kAwaitingInstallerEnd,  // the installer is done with the package; setup.exe still runs
    kWatchDone,             // the package is removed and the quit message posted
};

// The state, and the GetTickCount value its time is measured from: the tick that saw the lock
// (kLockSeenPause), the last window search (kAwaitingWindows).
extern WatchState g_watchState;
extern DWORD g_watchStateSince;

// Awaiting lock, once the installer has ended: whether the last tick found nothing that shows
// an installer at work, and the GetTickCount value of the first tick of that quiet stretch. Any
// sign of an installer clears the flag.
extern bool g_installerQuiet;
extern DWORD g_installerQuietSince;

// One step of the watcher; each returns at once. Awaiting lock: probes the lock file with an
// exclusive open; an open that fails counts as the lock and starts the pause. While the lock
// file is free, the watch also ends once the installer has ended (setup.exe and, where it runs
// in a job, every process of that job) and nothing has shown an installer at work for
// kInstallerGoneQuietMs: no process runs the work directory's setup.exe and none of the
// installer's windows exists. Awaiting release, once the pause has passed: tries to delete the
// lock file; once that works, or the file is found gone, searches for a "Setup" dialog or an
// "InstallShield_Win" window, again every kWindowPollIntervalMs for as long as one exists. The
// watch ends when a search finds neither: once setup.exe has ended, the package files are
// removed and the quit message is posted with setup.exe's exit code.
void OnWatchTimer();
