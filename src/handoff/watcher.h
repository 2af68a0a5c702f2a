// The watcher: follows the installer, one timer tick at a time, until it is done with the
// package files.
#pragma once

// False while the watcher waits for the installer to lock its file (Awaiting lock); true from
// the first failed lock probe on (Awaiting release). Never cleared.
extern bool g_installerLockSeen;

// One step of the watcher. Awaiting lock: probes the lock file with an exclusive open; an open
// that fails counts as the lock, sets g_installerLockSeen and blocks for kLockSeenPauseMs.
// Awaiting release: tries to delete the lock file; once that works, or the file is found gone,
// blocks in steps of kWindowPollIntervalMs for as long as a "Setup" dialog or an
// "InstallShield_Win" window exists, then removes the package files and posts the quit message
// with 0.
void OnWatchTimer();
