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

// What ResumeThread returns when it fails, and the exit code given to an installer that was
// started suspended and never ran.
const DWORD kResumeFailed = static_cast<DWORD>(-1);
const UINT kNeverRanExitCode = 1;

// Reports the failed start with `text` and takes the package off the disk, so that nothing is
// left waiting for an installer that never ran. Returns `code`, the exit code of that box.
ExitCode FailToStart(ExitCode code, const char* text) {
    (void)MessageBoxA(NULL, text, CAPTION_INSTALLER_NOT_STARTED, MB_OK);
    RemoveExtractedFiles();
    return code;
}

}  // namespace

HANDLE g_installerProcess = NULL;
HANDLE g_installerJob = NULL;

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

    if (!CreateProcessA(programPath, commandLine, NULL, NULL, FALSE,
                        DETACHED_PROCESS | CREATE_SUSPENDED, NULL, NULL, &startupInfo,
                        &processInfo)) {
        // Only a restart with administrator rights helps an installer that must have them.
        if (GetLastError() == kErrorElevationRequired) {
            return FailToStart(ExitCode::kElevationRequired, TEXT_ELEVATION_REQUIRED);
        }
        return FailToStart(ExitCode::kInstallerNotStarted, TEXT_INSTALLER_NOT_STARTED);
    }
    // A job that cannot be made or joined leaves the watcher the installer's own process.
    HANDLE job = CreateJobObjectA(NULL, NULL);
    if (job != NULL) {
        // A process that asks to start a program outside the job may: an installer that does
        // so must not fail. Where the job refuses, such a start fails, and the job still serves.
        JOBOBJECT_BASIC_LIMIT_INFORMATION limits;
        memset(&limits, 0, sizeof limits);
        limits.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        (void)SetInformationJobObject(job, JobObjectBasicLimitInformation, &limits, sizeof limits);
    }
    if (job != NULL && !AssignProcessToJobObject(job, processInfo.hProcess)) {
        (void)CloseHandle(job);
        job = NULL;
    }
    if (ResumeThread(processInfo.hThread) == kResumeFailed) {
        // A process that never runs would hold the watch for good.
        (void)TerminateProcess(processInfo.hProcess, kNeverRanExitCode);
        (void)CloseHandle(processInfo.hThread);
        (void)CloseHandle(processInfo.hProcess);
        if (job != NULL) (void)CloseHandle(job);
        return FailToStart(ExitCode::kInstallerNotStarted, TEXT_INSTALLER_NOT_STARTED);
    }
    // The watcher asks the process and the job whether the installer still runs, and the
    // process for its exit code; the thread is of no use.
    g_installerProcess = processInfo.hProcess;
    g_installerJob = job;
    (void)CloseHandle(processInfo.hThread);
    return ExitCode::kSuccess;
}
