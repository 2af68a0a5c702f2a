#include "watcher.h"

#include "../payload/payload_table.h"
#include "../payload/work_dir.h"
#include "../platform/win32.h"
#include "handoff_constants.h"
#include "remove_extracted_files.h"

bool g_installerLockSeen = false;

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
