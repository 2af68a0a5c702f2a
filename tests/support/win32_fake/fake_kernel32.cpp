#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include "fake_win32.h"

namespace {

std::string Text(const char* text) {
    // Building a std::string from a null pointer is undefined, so a null argument is recorded as
    // the word NULL.
    return text != nullptr ? text : "NULL";
}

// A constant by its name when it is one the code may pass, else in hex.
std::string Named(DWORD value, const std::map<DWORD, const char*>& names) {
    auto found = names.find(value);
    if (found != names.end()) return found->second;
    char hex[16];
    snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(value));
    return hex;
}

// Process creation flags by their names, joined with " | ".
std::string ProcessFlags(DWORD flags) {
    std::string named;
    for (auto flag : {std::make_pair(DETACHED_PROCESS, "DETACHED_PROCESS"),
                      std::make_pair(CREATE_SUSPENDED, "CREATE_SUSPENDED")}) {
        if ((flags & flag.first) == 0) continue;
        named += (named.empty() ? "" : " | ") + std::string(flag.second);
        flags &= ~flag.first;
    }
    if (flags != 0 || named.empty()) named += (named.empty() ? "" : " | ") + Named(flags, {});
    return named;
}

// What a failed unlink or rmdir means to a Windows caller.
DWORD WindowsError(int error) {
    if (error == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return ERROR_ACCESS_DENIED;
}

// The error of a path whose file is missing: its folder may be missing too.
DWORD MissingFileError(const std::string& path) {
    // ENOENT alone does not say which part of the path is missing, so the folder is looked up by
    // itself: for C:\a\b.txt the result is ERROR_PATH_NOT_FOUND when C:\a is gone, else
    // ERROR_FILE_NOT_FOUND.
    std::string host = HostPath(path);
    struct stat info;
    std::string folder = host.substr(0, host.rfind('/'));
    return stat(folder.c_str(), &info) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD capacity) {
    FakeRecord("GetModuleFileNameW(" + std::string(module == NULL ? "NULL" : "module") + ", " +
               std::to_string(capacity) + ")");
    if (FakeShouldFail("GetModuleFileNameW")) return 0;
    const std::wstring name = WideFromUtf8(g_fake.modulePath);
    // The terminator needs room too, hence >=: a name of 20 characters needs a capacity of 21. A
    // full copy returns less than the capacity, so a result equal to it tells the caller that the
    // path was cut.
    if (name.size() >= capacity) {  // cut, unterminated, and reported as cut
        wmemcpy(path, name.data(), capacity);
        return capacity;
    }
    wmemcpy(path, name.c_str(), name.size() + 1);
    return static_cast<DWORD>(name.size());
}

UINT WINAPI GetWindowsDirectoryA(LPSTR path, UINT capacity) {
    FakeRecord("GetWindowsDirectoryA(" + std::to_string(capacity) + ")");
    if (FakeShouldFail("GetWindowsDirectoryA")) return 0;
    const std::string& name = g_fake.windowsDir;
    // The two results differ by the terminator: for the 10 characters of C:\WINDOWS, a capacity of
    // 10 returns 11, the size needed, while a capacity of 11 returns 10, the length written.
    if (name.size() >= capacity) return static_cast<UINT>(name.size() + 1);  // nothing written
    memcpy(path, name.c_str(), name.size() + 1);
    return static_cast<UINT>(name.size());
}

BOOL WINAPI GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD freeClusters, LPDWORD totalClusters) {
    FakeRecord("GetDiskFreeSpaceA(" + Text(root) + ")");
    if (FakeShouldFail("GetDiskFreeSpaceA")) return FALSE;
    *sectorsPerCluster = g_fake.sectorsPerCluster;
    *bytesPerSector = g_fake.bytesPerSector;
    *freeClusters = g_fake.freeClusters;
    *totalClusters = g_fake.totalClusters;
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    FakeRecord("CreateDirectoryA(" + Text(path) + (security == NULL ? ", NULL)" : ", attrs)"));
    if (FakeShouldFail("CreateDirectoryA")) return FALSE;
    if (mkdir(HostPath(path).c_str(), 0700) == 0) return TRUE;
    // An existing folder gets its own code, so that a caller can tell "already there" from a real
    // failure.
    g_fake.lastError = errno == EEXIST ? ERROR_ALREADY_EXISTS : WindowsError(errno);
    return FALSE;
}

BOOL WINAPI DeleteFileA(LPCSTR path) {
    FakeRecord("DeleteFileA(" + Text(path) + ")");
    if (FakeShouldFail("DeleteFileA")) return FALSE;
    if (HostFileReadOnly(
            path)) {  // Windows deletes no read-only file, not even for an administrator
        g_fake.lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (g_fake.onDeleteFile) {
        g_fake.lastError = kErrorSharingViolation;
        return g_fake.onDeleteFile(path);
    }
    if (g_fake.keepDeletedFiles) {
        struct stat info;
        if (lstat(HostPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            g_fake.deletedFiles[path] = ReadHostFile(path);
        }
    }
    if (unlink(HostPath(path).c_str()) == 0) return TRUE;
    g_fake.deletedFiles.erase(path);
    g_fake.lastError = errno == ENOENT ? MissingFileError(path) : WindowsError(errno);
    return FALSE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
    FakeRecord("RemoveDirectoryA(" + Text(path) + ")");
    if (FakeShouldFail("RemoveDirectoryA")) return FALSE;
    if (rmdir(HostPath(path).c_str()) == 0) return TRUE;
    g_fake.lastError = WindowsError(errno);
    return FALSE;
}

// What Windows tells of a file or folder: a folder, a read-only file, or a plain one.
DWORD WINAPI GetFileAttributesA(LPCSTR path) {
    FakeRecord("GetFileAttributesA(" + Text(path) + ")");
    if (FakeShouldFail("GetFileAttributesA")) return INVALID_FILE_ATTRIBUTES;
    struct stat info;
    if (stat(HostPath(path).c_str(), &info) != 0) {
        g_fake.lastError = MissingFileError(path);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return (info.st_mode & S_IWUSR) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// Takes FILE_ATTRIBUTE_READONLY alone for its meaning: with it the file becomes read-only,
// without it writable.
BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes) {
    FakeRecord("SetFileAttributesA(" + Text(path) + ", " +
               Named(attributes, {{FILE_ATTRIBUTE_NORMAL, "FILE_ATTRIBUTE_NORMAL"},
                                  {FILE_ATTRIBUTE_READONLY, "FILE_ATTRIBUTE_READONLY"}}) +
               ")");
    if (FakeShouldFail("SetFileAttributesA")) return FALSE;
    struct stat info;
    if (stat(HostPath(path).c_str(), &info) != 0) {
        g_fake.lastError = MissingFileError(path);
        return FALSE;
    }
    if (!S_ISDIR(info.st_mode)) SetHostReadOnly(path, (attributes & FILE_ATTRIBUTE_READONLY) != 0);
    return TRUE;
}

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                          HANDLE templateFile) {
    FakeRecord("CreateFileA(" + Text(path) + ", " +
               Named(access, {{GENERIC_WRITE, "GENERIC_WRITE"}}) + ", " +
               std::to_string(shareMode) + ", " + (security == NULL ? "NULL" : "attrs") + ", " +
               Named(disposition, {{OPEN_EXISTING, "OPEN_EXISTING"}}) + ", " +
               Named(flags, {{FILE_ATTRIBUTE_NORMAL, "FILE_ATTRIBUTE_NORMAL"}}) + ", " +
               (templateFile == NULL ? "NULL" : "template") + ")");
    if (FakeShouldFail("CreateFileA")) return INVALID_HANDLE_VALUE;
    // As in DeleteFileA, the hook replaces the disk check, and the error is set first so that the
    // hook can override it.
    if (g_fake.onCreateFile) {
        g_fake.lastError = kErrorSharingViolation;
        return g_fake.onCreateFile(path);
    }
    struct stat info;
    // Only checks that a regular file is there; nothing is opened on the host. Access, share mode
    // and disposition are recorded but not acted on, so the handle locks nothing.
    if (stat(HostPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return FakeHandle(path);
    }
    g_fake.lastError = MissingFileError(path);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    FakeRecord("CloseHandle(" + FakeHandleName(handle) + ")");
    if (FakeShouldFail("CloseHandle")) return FALSE;
    return TRUE;
}

BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation) {
    FakeRecord("CreateProcessA(" + Text(applicationName) + ", " + Text(commandLine) + ", " +
               (processAttributes == NULL ? "NULL" : "attrs") + ", " +
               (threadAttributes == NULL ? "NULL" : "attrs") + ", " +
               (inheritHandles ? "TRUE" : "FALSE") + ", " + ProcessFlags(creationFlags) + ", " +
               (environment == NULL ? "NULL" : "environment") + ", " + Text(currentDirectory) +
               ")");
    g_fake.processStarts.push_back(FakeProcessStart{Text(commandLine), *startupInfo});
    if (FakeShouldFail("CreateProcessA")) return FALSE;
    processInformation->hProcess = FakeHandle("process");
    processInformation->hThread = FakeHandle("thread");
    processInformation->dwProcessId = 4242;
    processInformation->dwThreadId = 4243;
    return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE thread) {
    FakeRecord("ResumeThread(" + FakeHandleName(thread) + ")");
    if (FakeShouldFail("ResumeThread")) return static_cast<DWORD>(-1);
    return 1;  // the suspend count it had
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
    FakeRecord("TerminateProcess(" + FakeHandleName(process) + ", " + std::to_string(exitCode) +
               ")");
    if (FakeShouldFail("TerminateProcess")) return FALSE;
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    const std::string name = FakeHandleName(process);
    FakeRecord("GetExitCodeProcess(" + name + ")");
    if (FakeShouldFail("GetExitCodeProcess")) return FALSE;
    if (name == "unknown handle") {
        g_fake.lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (g_fake.signalledHandles.count(name) == 0) {
        *exitCode = kFakeStillActive;
        return TRUE;
    }
    auto found = g_fake.exitCodes.find(name);
    *exitCode = found != g_fake.exitCodes.end() ? found->second : 0;
    return TRUE;
}

HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES security, LPCSTR name) {
    FakeRecord("CreateJobObjectA(" + std::string(security == NULL ? "NULL" : "attrs") + ", " +
               Text(name) + ")");
    if (FakeShouldFail("CreateJobObjectA")) return NULL;
    return FakeHandle("job");
}

BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process) {
    FakeRecord("AssignProcessToJobObject(" + FakeHandleName(job) + ", " + FakeHandleName(process) +
               ")");
    if (FakeShouldFail("AssignProcessToJobObject")) return FALSE;
    return TRUE;
}

BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info,
                                    DWORD infoLength) {
    std::string what = std::to_string(infoClass);
    if (infoClass == JobObjectBasicLimitInformation &&
        infoLength == sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION)) {
        const JOBOBJECT_BASIC_LIMIT_INFORMATION* limits =
            static_cast<const JOBOBJECT_BASIC_LIMIT_INFORMATION*>(info);
        what = "JobObjectBasicLimitInformation, " +
               Named(limits->LimitFlags,
                     {{JOB_OBJECT_LIMIT_BREAKAWAY_OK, "JOB_OBJECT_LIMIT_BREAKAWAY_OK"}});
    }
    FakeRecord("SetInformationJobObject(" + FakeHandleName(job) + ", " + what + ")");
    if (FakeShouldFail("SetInformationJobObject")) return FALSE;
    return TRUE;
}

BOOL WINAPI QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info,
                                      DWORD infoLength, LPDWORD returnLength) {
    FakeRecord("QueryInformationJobObject(" + FakeHandleName(job) + ", " +
               (infoClass == JobObjectBasicAccountingInformation
                    ? std::string("JobObjectBasicAccountingInformation")
                    : std::to_string(infoClass)) +
               ", " + std::to_string(infoLength) + ", " +
               (returnLength == NULL ? "NULL" : "length") + ")");
    if (FakeShouldFail("QueryInformationJobObject")) return FALSE;
    if (infoClass != JobObjectBasicAccountingInformation ||
        infoLength != sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION)) {
        g_fake.lastError = 24;  // ERROR_BAD_LENGTH
        return FALSE;
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    memset(&accounting, 0, sizeof accounting);
    accounting.ActiveProcesses = g_fake.jobActiveProcesses;
    accounting.TotalProcesses = g_fake.jobActiveProcesses;
    memcpy(info, &accounting, sizeof accounting);
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const std::string name = FakeHandleName(handle);
    FakeRecord("WaitForSingleObject(" + name + ", " + std::to_string(milliseconds) + ")");
    if (FakeShouldFail("WaitForSingleObject")) return WAIT_FAILED;
    if (name == "unknown handle") {
        g_fake.lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    if (g_fake.onWait) g_fake.onWait(name);
    if (g_fake.signalledHandles.count(name) != 0) return WAIT_OBJECT_0;
    g_fake.tickCount += milliseconds;  // the whole time-out passes
    return WAIT_TIMEOUT;
}

// Not instrumented: the clock has no way to fail.
DWORD WINAPI GetTickCount() {
    FakeRecord("GetTickCount()");
    if (g_fake.onTickCount) g_fake.onTickCount();
    return g_fake.tickCount;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    FakeRecord("GetModuleHandleA(" + Text(moduleName) + ")");
    if (FakeShouldFail("GetModuleHandleA")) return NULL;
    // Only the address matters: it is non-null and the same on each call, whatever module is asked
    // for. GetProcAddress ignores the module it is given.
    static int kernelModule;
    return reinterpret_cast<HMODULE>(&kernelModule);
}

FARPROC WINAPI GetProcAddress(HMODULE, LPCSTR procName) {
    FakeRecord("GetProcAddress(" + Text(procName) + ")");
    if (FakeShouldFail("GetProcAddress")) return NULL;
    // A name not in kernelProcs gives NULL, which lets a test play a system that lacks the
    // function.
    auto found = g_fake.kernelProcs.find(Text(procName));
    return found != g_fake.kernelProcs.end() ? found->second : NULL;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name) {
    FakeRecord("CreateMutexA(" + std::string(security == NULL ? "NULL" : "attrs") + ", " +
               (initialOwner ? "TRUE" : "FALSE") + ", " + Text(name) + ")");
    if (FakeShouldFail("CreateMutexA")) return NULL;
    // insert reports false in `second` when the name is already in the set. The second creation of
    // a name still returns a handle, and only the error code shows that it existed. The code is
    // therefore reset to 0 for a new name, or an older error could be mistaken for this one's.
    // CloseHandle does not take the name out again.
    bool existed = !g_fake.mutexes.insert(Text(name)).second;
    g_fake.lastError = existed ? ERROR_ALREADY_EXISTS : 0;
    return FakeHandle(std::string("mutex ") + Text(name));
}

DWORD WINAPI GetLastError() {
    // Reading neither records the call nor clears the code, so a value stands until something
    // stores another.
    return g_fake.lastError;
}
