// The timer and the intervals the hand-off to the installer is built around.
#pragma once

#include "platform/win32.h"

// The watch timer on the main window: its identifier (never examined) and its period.
const UINT_PTR kWatchTimerId = 1;
const UINT kWatchIntervalMs = 500;

// How long the watcher lets pass once the installer's lock is first seen before it tries to
// delete the lock file, and between two searches for the installer's windows. Both are states
// of the watch timer, measured by the clock: the thread handles messages all the while.
const DWORD kLockSeenPauseMs = 5000;
const DWORD kWindowPollIntervalMs = 3000;

// Once the installer's process has ended without taking its lock, how long nothing may show an
// installer at work (a process of its job, its lock file or program in use, one of its windows)
// before the watcher takes it for gone.
const DWORD kInstallerGoneQuietMs = 10000;
