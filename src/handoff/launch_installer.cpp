#include "launch_installer.h"

#include <string.h>

#include "../payload/payload_table.h"
#include "../payload/work_dir.h"
#include "../platform/win32.h"
#include "handoff_texts.h"
#include "remove_extracted_files.h"

namespace {

// Room for the installer's command line; a Windows directory within the platform's path limit
// gives at most 283 characters.
const unsigned kCommandLineSize = 512;

// ERROR_ELEVATION_REQUIRED: the program must run as administrator, and this process does not.
// The toolchain's headers lack the name.
const DWORD kErrorElevationRequired = 740;

// Reports the failed start with `text` and takes the package off the disk, so that nothing is
// left waiting for an installer that never ran. Returns 0, LaunchInstaller's failure result.
int FailToStart(const char* text) {
    (void)MessageBoxA(NULL, text, CAPTION_INSTALLER_NOT_STARTED, MB_OK);
    RemoveExtractedFiles();
    return 0;
}

}  // namespace

int LaunchInstaller() {
    // The installer gets PAYLOAD_INSTALLER_NAME, which the file system takes for the package
    // file's name in the table's letter case.
    char commandLine[kCommandLineSize];
    char programPath[kPathBufferSize];
    if (!FormatWorkDirPath(commandLine, sizeof commandLine, PAYLOAD_INSTALLER_NAME " -SMS") ||
        !FormatWorkDirPath(programPath, sizeof programPath, PAYLOAD_INSTALLER_NAME)) {
        return FailToStart(TEXT_INSTALLER_NOT_STARTED);  // a cut path would start another program
    }

    // No field is selected by dwFlags, so every field but the size stays zero.
    STARTUPINFOA startupInfo;
    memset(&startupInfo, 0, sizeof startupInfo);
    startupInfo.cb = sizeof startupInfo;
    PROCESS_INFORMATION processInfo;
    memset(&processInfo, 0, sizeof processInfo);

    if (!CreateProcessA(programPath, commandLine, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL,
                        &startupInfo, &processInfo)) {
        // Only a restart with administrator rights helps an installer that must have them.
        return FailToStart(GetLastError() == kErrorElevationRequired ? TEXT_ELEVATION_REQUIRED
                                                                     : TEXT_INSTALLER_NOT_STARTED);
    }
    // The watcher follows the installer through its files and windows, never through its
    // process, so the handles are of no further use.
    (void)CloseHandle(processInfo.hProcess);
    (void)CloseHandle(processInfo.hThread);
    return 1;
}
