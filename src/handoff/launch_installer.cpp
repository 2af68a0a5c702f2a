#include "handoff/launch_installer.h"

#include <string.h>

#include "handoff/handoff_texts.h"
#include "handoff/remove_extracted_files.h"
#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "platform/win32.h"

namespace {

// Room for the installer's command line; a Windows directory within the platform's path limit
// gives at most 283 characters.
const unsigned kCommandLineSize = 512;

// ERROR_ELEVATION_REQUIRED: the program must run as administrator, and this process does not.
// The toolchain's headers lack the name.
const DWORD kErrorElevationRequired = 740;

// Reports the failed start with `text` and takes the package off the disk, so that nothing is
// left waiting for an installer that never ran. Returns `code`, the exit code of that box.
ExitCode FailToStart(ExitCode code, const char* text) {
    (void)MessageBoxA(NULL, text, CAPTION_INSTALLER_NOT_STARTED, MB_OK);
    RemoveExtractedFiles();
    return code;
}

}  // namespace

HANDLE g_installerProcess = NULL;

ExitCode LaunchInstaller() {
    // The installer gets PAYLOAD_INSTALLER_NAME, which the file system takes for the package
    // file's name in the table's letter case.
    char commandLine[kCommandLineSize];
    char programPath[kPathBufferSize];
    if (!FormatWorkDirPath(commandLine, sizeof commandLine, PAYLOAD_INSTALLER_NAME " -SMS") ||
        !FormatWorkDirPath(programPath, sizeof programPath, PAYLOAD_INSTALLER_NAME)) {
        // A cut path would start another program.
        return FailToStart(ExitCode::kInstallerNotStarted, TEXT_INSTALLER_NOT_STARTED);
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
        if (GetLastError() == kErrorElevationRequired) {
            return FailToStart(ExitCode::kElevationRequired, TEXT_ELEVATION_REQUIRED);
        }
        return FailToStart(ExitCode::kInstallerNotStarted, TEXT_INSTALLER_NOT_STARTED);
    }
    // Until the installer takes its lock, the watcher asks its process whether it has ended; the
    // thread is of no use.
    g_installerProcess = processInfo.hProcess;
    (void)CloseHandle(processInfo.hThread);
    return ExitCode::kSuccess;
}
