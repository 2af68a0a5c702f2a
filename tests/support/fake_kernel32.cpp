/*
 * Answers the Win32 calls of the code under test on the host. Each function first records its
 * call, then asks FakeShouldFail under its own name, and then answers from g_fake or acts on the
 * host's disk through HostPath. Because recording comes first, a call that is told to fail still
 * shows in the record. Tests steer the answers through g_fake, where the handlers for deleting and
 * opening a file replace the default action completely.
 */
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake_win32.h"

namespace {

// Shared by all default opens. No host file is opened behind it, so CloseHandle has nothing to
// release; it only has to differ from NULL and INVALID_HANDLE_VALUE.
HANDLE const kFakeFileHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x4F11E));

// Makes a null pointer printable, since building a std::string from one is undefined.
std::string Text(const char* text) {
    return text != nullptr ? text : "NULL";
}

}  // namespace

// The terminator needs room too, so a path of 24 characters fits a capacity of 25 and returns 24.
// With a capacity of 24 it is cut and also returns 24, so a caller detects the cut by a result
// equal to its capacity.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR path, DWORD capacity) {
    FakeRecord("GetModuleFileNameA(" + std::string(module == NULL ? "NULL" : "module") + ", " +
               std::to_string(capacity) + ")");
    if (FakeShouldFail("GetModuleFileNameA")) return 0;
    const std::string& name = g_fake.modulePath;
    if (name.size() >= capacity) {  // cut, unterminated, and reported as cut
        memcpy(path, name.data(), capacity);
        return capacity;
    }
    memcpy(path, name.c_str(), name.size() + 1);
    return static_cast<DWORD>(name.size());
}

// Unlike the module path, a name that does not fit is reported by the size it needs, terminator
// included: the 10 characters of "C:\WINDOWS" return 11 for a capacity of 10, and 10 for a
// capacity of 11.
UINT WINAPI GetWindowsDirectoryA(LPSTR path, UINT capacity) {
    FakeRecord("GetWindowsDirectoryA(" + std::to_string(capacity) + ")");
    if (FakeShouldFail("GetWindowsDirectoryA")) return 0;
    const std::string& name = g_fake.windowsDir;
    if (name.size() >= capacity) return static_cast<UINT>(name.size() + 1);  // nothing written
    memcpy(path, name.c_str(), name.size() + 1);
    return static_cast<UINT>(name.size());
}

BOOL WINAPI GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD freeClusters, LPDWORD totalClusters) {
    FakeRecord("GetDiskFreeSpaceA(" + Text(root) + ")");
    // FakeShouldFail stands first so that it is asked on every call, even when diskQueryResult is
    // false. On failure the four outputs keep their old values.
    if (FakeShouldFail("GetDiskFreeSpaceA") || !g_fake.diskQueryResult) return FALSE;
    *sectorsPerCluster = g_fake.sectorsPerCluster;
    *bytesPerSector = g_fake.bytesPerSector;
    *freeClusters = g_fake.freeClusters;
    *totalClusters = g_fake.totalClusters;
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    FakeRecord("CreateDirectoryA(" + Text(path) + (security == NULL ? ", NULL)" : ", attrs)"));
    if (FakeShouldFail("CreateDirectoryA")) return FALSE;
    // Fails when the directory already exists, as on Windows.
    return mkdir(HostPath(path).c_str(), 0700) == 0;
}

BOOL WINAPI DeleteFileA(LPCSTR path) {
    FakeRecord("DeleteFileA(" + Text(path) + ")");
    if (FakeShouldFail("DeleteFileA")) return FALSE;
    if (g_fake.onDeleteFile) return g_fake.onDeleteFile(path);
    return unlink(HostPath(path).c_str()) == 0;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
    FakeRecord("RemoveDirectoryA(" + Text(path) + ")");
    if (FakeShouldFail("RemoveDirectoryA")) return FALSE;
    // The host's rmdir refuses a directory that still has entries, so files left behind make this
    // fail as they would on Windows.
    return rmdir(HostPath(path).c_str()) == 0;
}

// By default only tests whether a regular file exists: a directory or a missing path gives
// INVALID_HANDLE_VALUE. Access, share mode and disposition are recorded but do not change the
// result, and no file is created. A test that needs a locked file supplies onCreateFile.
HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                          HANDLE templateFile) {
    FakeRecord("CreateFileA(" + Text(path) + ", " + std::to_string(access) + ", " +
               std::to_string(shareMode) + ", " + (security == NULL ? "NULL" : "attrs") + ", " +
               std::to_string(disposition) + ", " + std::to_string(flags) + ", " +
               (templateFile == NULL ? "NULL" : "template") + ")");
    if (FakeShouldFail("CreateFileA")) return INVALID_HANDLE_VALUE;
    if (g_fake.onCreateFile) return g_fake.onCreateFile(path);
    struct stat info;
    bool regular = stat(HostPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    return regular ? kFakeFileHandle : INVALID_HANDLE_VALUE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    // The handle is recorded as a decimal number, so the process handle 0x9001 given by
    // CreateProcessA appears as 36865.
    FakeRecord("CloseHandle(" + std::to_string(reinterpret_cast<intptr_t>(handle)) + ")");
    if (FakeShouldFail("CloseHandle")) return FALSE;
    return TRUE;
}

BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation) {
    FakeRecord("CreateProcessA(" + Text(applicationName) + ", " + Text(commandLine) + ")");
    // Keeps copies of the strings and of *startupInfo, which must not be null, because the
    // caller's buffers may be gone when the test looks. Other pointers are reduced to whether they
    // were NULL.
    FakeProcessStart start = {
        Text(applicationName),    Text(commandLine),        processAttributes == NULL,
        threadAttributes == NULL, inheritHandles,           creationFlags,
        environment == NULL,      currentDirectory == NULL, *startupInfo};
    // Stored before the failure check, so refused starts are listed too.
    g_fake.processStarts.push_back(start);
    if (FakeShouldFail("CreateProcessA") || !g_fake.createProcessResult) return FALSE;
    processInformation->hProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x9001));
    processInformation->hThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x9002));
    processInformation->dwProcessId = 4242;
    processInformation->dwThreadId = 4243;
    return TRUE;
}

// Returns without waiting. The answer of FakeShouldFail is dropped because Sleep has no way to
// report failure. The duration is stored before onSleep runs, so the handler already finds it in
// g_fake.sleeps and can change the fake's state between two polls.
void WINAPI Sleep(DWORD milliseconds) {
    FakeRecord("Sleep(" + std::to_string(milliseconds) + ")");
    FakeShouldFail("Sleep");
    g_fake.sleeps.push_back(milliseconds);
    if (g_fake.onSleep) g_fake.onSleep(milliseconds);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    FakeRecord("GetModuleHandleA(" + Text(moduleName) + ")");
    if (FakeShouldFail("GetModuleHandleA")) return NULL;
    // Its address serves as a module handle that is never null and is the same for every name.
    static int kernelModule;
    return reinterpret_cast<HMODULE>(&kernelModule);
}

FARPROC WINAPI GetProcAddress(HMODULE, LPCSTR procName) {
    FakeRecord("GetProcAddress(" + Text(procName) + ")");
    if (FakeShouldFail("GetProcAddress")) return NULL;
    // The module is ignored. A name that is not in kernelProcs gives NULL, which is how a system
    // without that procedure answers.
    auto found = g_fake.kernelProcs.find(Text(procName));
    return found != g_fake.kernelProcs.end() ? found->second : NULL;
}
