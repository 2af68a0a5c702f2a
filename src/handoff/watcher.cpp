#include "handoff/watcher.h"

#include "handoff/handoff_constants.h"
#include "handoff/launch_installer.h"
#include "handoff/remove_extracted_files.h"
#include "payload/payload_table.h"
#include "payload/work_dir.h"

bool g_installerLockSeen = false;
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

// Whether the installer LaunchInstaller started still runs. Only a wait that times out says so:
// a handle that cannot be waited on shows no installer either, and the other signs still count.
bool InstallerProcessRuns() {
    return WaitForSingleObject(g_installerProcess, 0) == WAIT_TIMEOUT;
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

// Awaiting lock, with the lock file free: ends the watch once the installer's process has ended
// and nothing has shown an installer at work for kInstallerGoneQuietMs, measured by the clock
// because a tick may come late. Anything seen starts the quiet stretch again.
void EndWatchOnceInstallerGone() {
    if (InstallerProcessRuns() || InstallerProgramInUse() || InstallerWindowExists()) {
        g_installerQuiet = false;
        return;
    }
    DWORD now = GetTickCount();
    if (!g_installerQuiet) {
        g_installerQuiet = true;
        g_installerQuietSince = now;
        return;
    }
    // The unsigned difference stays right across the counter's wrap (every 49.7 days).
    if (now - g_installerQuietSince < kInstallerGoneQuietMs) return;
    RemoveExtractedFiles();
    PostQuitMessage(0);
}

}  // namespace

void OnWatchTimer() {
    char lockPath[kPathBufferSize];
    if (!FormatWorkDirPath(lockPath, sizeof lockPath, kPayloadFiles[kInstallerLockRow].name)) {
        return;
    }

    if (!g_installerLockSeen) {
        // Awaiting lock. Any failure to open counts as the lock, a missing file included.
        HANDLE probe = CreateFileA(lockPath, GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
        if (probe == INVALID_HANDLE_VALUE) {
            g_installerLockSeen = true;
            Sleep(kLockSeenPauseMs);
            return;
        }
        (void)CloseHandle(probe);
        EndWatchOnceInstallerGone();
        return;
    }

    // Awaiting release: the file can be deleted only once the installer has let go of it. A file
    // that is gone, with or without its directory, has been let go of as well (another launcher
    // may have cleaned up after this installer); any other refusal means it is still in use.
    if (!DeleteFileA(lockPath)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return;
    }

    // Awaiting windows, inside this one step: the installer still works while its windows exist.
    while (InstallerWindowExists()) {  // ends when both searches find nothing; no limit
        Sleep(kWindowPollIntervalMs);
    }
    RemoveExtractedFiles();
    PostQuitMessage(0);
}
