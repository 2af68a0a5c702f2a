// What the test installer is told to do, read from "installer_behaviour.txt" in its current
// directory (the launcher's, which the harness chooses): one "key=value" line per setting, in
// milliseconds. Missing keys keep their defaults, which make an ordinary, well-behaved install.
#pragma once

struct InstallerBehaviour {
    int lockDelayMs;    // from the second stage's start until it locks _ISDEL.EXE
    int lockMs;         // how long _ISDEL.EXE stays locked
    int setupDialogMs;  // how long the "Setup" dialog stays after the lock is released; 0: none
    int iswWindowMs;    // how long the "InstallShield_Win" window stays after that; 0: none
};

// Fills `behaviour` from the file `path`, or with the defaults where the file or a key is
// missing. Returns 1 when the file was read, 0 when it was not there.
int ReadInstallerBehaviour(const char* path, InstallerBehaviour* behaviour);
