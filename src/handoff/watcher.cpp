#include "handoff/watcher.h"

#include "handoff/handoff_constants.h"
#include "handoff/launch_installer.h"
#include "handoff/remove_extracted_files.h"
#include "payload/payload_table.h"
#include "payload/work_dir.h"

WatchState g_watchState = kAwaitingLock;
DWORD g_watchStateSince = 0;
bool g_installerQuiet = false;
DWORD g_installerQuietSince = 0;

namespace {

// The class atom of the platform's dialog boxes (32770).
const WORD kDialogClassAtom = 0x8002;

// Whether one of the installer's windows is on the desktop: a dialog titled "Setup", or else
// a window of class "InstallShield_Win". The second search is made only when the first finds
// nothing.
bool InstallerWindowExists() {
    return FindWindowA(MAKEINTATOM(kDialogClassAtom), "Setup") != NULL ||
           FindWindowA("InstallShield_Win", NULL) != NULL;
}

// Whether the process LaunchInstaller started still runs. Only a wait that times out says so:
// a handle that cannot be waited on shows no installer either, and the other signs still count.
bool InstallerProcessRuns() {
    return WaitForSingleObject(g_installerProcess, 0) == WAIT_TIMEOUT;
}

// Whether a process of the installer's job still runs: a stage that setup.exe started and that
// has not taken the lock yet. Without a job, or when the job cannot be asked, nothing says so.
bool InstallerJobRuns() {
    if (g_installerJob == NULL) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    if (!QueryInformationJobObject(g_installerJob, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, NULL)) {
        return false;
    }
    return accounting.ActiveProcesses != 0;
}

// Whether a process runs the work directory's setup.exe (the installer started again, with or
// without administrator rights): the file of a running program cannot be opened exclusively for
// writing. A file that is gone runs nowhere; any other refusal counts as in use.
bool InstallerProgramInUse() {
    char programPath[kPathBufferSize];
    if (!FormatWorkDirPath(programPath, sizeof programPath, PAYLOAD_INSTALLER_NAME)) return false;
    HANDLE probe = CreateFileA(programPath, GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (probe == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    (void)CloseHandle(probe);
    return false;
}

// Whether `intervalMs` have passed since g_watchStateSince. The unsigned difference stays right
// across the counter's wrap (every 49.7 days).
bool StateLasted(DWORD now, DWORD intervalMs) {
    return now - g_watchStateSince >= intervalMs;
}

// The end of the watch, once setup.exe has ended: removes the package files and posts the quit
// message with setup.exe's exit code (0 when it cannot be read).
void FinishWatch() {
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(g_installerProcess, &exitCode)) exitCode = 0;
    RemoveExtractedFiles();
    PostQuitMessage(static_cast<int>(exitCode));
    g_watchState = kWatchDone;
}

// The installer is done with the package: finishes the watch at once, or at the tick that finds
// setup.exe ended.
void EndWatch() {
    if (InstallerProcessRuns()) {
        g_watchState = kAwaitingInstallerEnd;
        return;
    }
    FinishWatch();
}

// Awaiting lock, with the lock file free: ends the watch once the installer has ended and
// nothing has shown an installer at work for kInstallerGoneQuietMs, measured by the clock
// because a tick may come late. Anything seen starts the quiet stretch again.
void EndWatchOnceInstallerGone() {
    if (InstallerProcessRuns() || InstallerJobRuns() || InstallerProgramInUse() ||
        InstallerWindowExists()) {
        g_installerQuiet = false;
        return;
    }
    DWORD now = GetTickCount();
    if (!g_installerQuiet) {
        g_installerQuiet = true;
        g_installerQuietSince = now;
        return;
    }
    // The unsigned difference stays right across the counter's wrap.
    if (now - g_installerQuietSince < kInstallerGoneQuietMs) return;
    FinishWatch();
}

// Awaiting lock: the probe. Any failure to open counts as the lock, a missing file included.
void ProbeLock(const char* lockPath) {
    HANDLE probe =
        CreateFileA(lockPath, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (probe == INVALID_HANDLE_VALUE) {
        g_watchState = kLockSeenPause;
        g_watchStateSince = GetTickCount();
        return;
    }
    (void)CloseHandle(probe);
    EndWatchOnceInstallerGone();
}

// The window check: ends the watch when neither of the installer's windows exists, and
// otherwise searches again kWindowPollIntervalMs later.
void CheckWindows() {
    if (!InstallerWindowExists()) {
        EndWatch();
        return;
    }
    g_watchState = kAwaitingWindows;
    g_watchStateSince = GetTickCount();
}

// Awaiting release: the file can be deleted only once the installer has let go of it. A file
// that is gone, with or without its directory, has been let go of as well (another launcher
// may have cleaned up after this installer); any other refusal means it is still in use.
void TryRelease(const char* lockPath) {
    if (!DeleteFileA(lockPath)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return;
    }
    CheckWindows();  // in the same tick
}

}  // namespace

void OnWatchTimer() {
    char lockPath[kPathBufferSize];
    if (!FormatWorkDirPath(lockPath, sizeof lockPath, kPayloadFiles[kInstallerLockRow].name)) {
        return;
    }

    switch (g_watchState) {
        case kAwaitingLock:
            ProbeLock(lockPath);
            return;
        case kLockSeenPause:
            // The first deletion comes at the first tick after the pause.
            if (!StateLasted(GetTickCount(), kLockSeenPauseMs)) return;
            g_watchState = kAwaitingRelease;
            TryRelease(lockPath);
            return;
        case kAwaitingRelease:
            TryRelease(lockPath);
            return;
        case kAwaitingWindows:
            if (StateLasted(GetTickCount(), kWindowPollIntervalMs)) CheckWindows();
            return;
        case kAwaitingInstallerEnd:
            if (!InstallerProcessRuns()) FinishWatch();
            return;
        case kWatchDone:
            return;
    }
}
