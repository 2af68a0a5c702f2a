// What the test installer is told to do, read from "installer_behaviour.txt" in its current
// directory (the launcher's, which the harness chooses): one "key=value" line per setting, in
// milliseconds unless said otherwise. Missing keys keep their defaults, which make an ordinary,
// well-behaved install.
#pragma once

// What goes from disk as the installer lets go of its lock (key vanish_at_release).
enum VanishAtRelease {
    kVanishNothing = 0,
    kVanishLockFile = 1,  // _ISDEL.EXE, deleted as its handle closes
    kVanishWorkDir = 2,   // _ISDEL.EXE, every other package file and the work directory
};

struct InstallerBehaviour {
    // How many starts by the launcher end at once, taking no lock and starting nothing, as an
    // installer cancelled on its first screen does (key exit_at_once_starts); later starts
    // install as told.
    int exitAtOnceStarts;
    // 0: the first stage starts the second at once. Otherwise it starts the work directory's
    // setup.exe again and ends, as an installer restarting itself with administrator rights
    // does, and that copy starts the second stage this long after its own start (key
    // relaunch_delay_ms).
    int relaunchDelayMs;
    int lockDelayMs;      // from the second stage's start until it locks _ISDEL.EXE
    int lockMs;           // how long _ISDEL.EXE stays locked
    int setupDialogMs;    // how long the "Setup" dialog stays after the lock is released; 0: none
    int iswWindowMs;      // how long the "InstallShield_Win" window stays after that; 0: none
    int vanishAtRelease;  // a VanishAtRelease
    // How long after the "Setup" dialog goes up the second stage broadcasts a settings change
    // with SendMessage, as installers do when they change the environment; 0: none (key
    // broadcast_at_ms). The broadcast returns only once every top-level window has answered.
    int broadcastAtMs;
    // Nonzero: the first stage waits for the second to end and then ends with this exit code,
    // as an installer that asks for a reboot (3010) does (key end_code).
    int endCode;
    // 1: the first stage waits for the second to end and then crashes with an access violation
    // (key crash_at_end).
    int crashAtEnd;
};

// Fills `behaviour` from the file `path`, or with the defaults where the file or a key is
// missing. Returns 1 when the file was read, 0 when it was not there.
int ReadInstallerBehaviour(const char* path, InstallerBehaviour* behaviour);
