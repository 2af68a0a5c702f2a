#include "app/claim_work_directory.h"

#include "payload/bounded_format.h"
#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "platform/win32.h"

namespace {

// Both names say what the mutex guards. The global one reaches every session of the machine,
// which all share the work directory; the plain one is the session's own, for systems that
// refuse the global name.
const char* const kLockNames[] = {"Global\\" PAYLOAD_WORK_DIR_NAME " work directory",
                                  PAYLOAD_WORK_DIR_NAME " work directory"};

// Whether another launcher holds the lock; takes it otherwise, where the system allows a name.
bool AnotherLauncherHoldsTheLock() {
    for (const char* name : kLockNames) {
        // The handle is never closed: the lock lasts as long as the process.
        HANDLE lock = CreateMutexA(NULL, FALSE, name);
        if (lock == NULL) {
            // A launcher with other rights (administrator's) holds a name this one may not open.
            if (GetLastError() == ERROR_ACCESS_DENIED) return true;
            continue;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        (void)CloseHandle(lock);
        return true;
    }
    return false;
}

// Forms the work directory's path into `workDir` of kPathBufferSize bytes, as the extraction
// forms it. Returns 1 when the Windows directory is known and the whole path fits.
int FormWorkDir(char* workDir) {
    UINT length = GetWindowsDirectoryA(workDir, kPathBufferSize);
    return length != 0 && CompleteWorkDirPath(workDir, length);
}

// Whether a process has a package file of the work directory open: an installation that a
// launcher started and that outlived it. Only a sharing violation says so; a file that is
// missing, read-only or not accessible leaves it to the extraction, and so does a path that
// cannot be formed.
bool PackageFileInUse() {
    char workDir[kPathBufferSize];
    if (!FormWorkDir(workDir)) return false;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        char path[kPathBufferSize];
        if (!BoundedFormat(path, sizeof path, "%s\\%s", workDir, kPayloadFiles[row].name)) {
            continue;
        }
        // The exclusive open changes nothing in the file.
        HANDLE probe =
            CreateFileA(path, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (probe == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_SHARING_VIOLATION) return true;
            continue;
        }
        (void)CloseHandle(probe);
    }
    return false;
}

}  // namespace

ExitCode ClaimWorkDirectory() {
    if (AnotherLauncherHoldsTheLock() || PackageFileInUse()) return ExitCode::kAnotherAtWork;
    return ExitCode::kSuccess;
}
