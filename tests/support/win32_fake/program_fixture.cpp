#include "support/win32_fake/program_fixture.h"

#include <string.h>

#include "handoff/launch_installer.h"
#include "handoff/watcher.h"
#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/package/package_data.h"

void ProgramTest::SetUp() {
    FakeReset();
    g_watchState = kAwaitingLock;
    g_watchStateSince = 0;
    g_installerQuiet = false;
    g_installerQuietSince = 0;
    g_installerProcess = NULL;
    g_installerJob = NULL;
    memset(g_workDir, 0, sizeof g_workDir);
}

void ProgramTest::TearDown() {
    FakeCleanUp();
}

std::string WorkFile(const std::string& name) {
    return std::string(kTestWorkDir) + "\\" + name;
}

void WritePackageFiles() {
    for (int row = 0; row < kPayloadFileCount; ++row) {
        WriteHostFile(WorkFile(kPayloadFiles[row].name), PackageFileContent(kPayloadFiles, row));
    }
}

void WritePackageImage() {
    // Uses the module path as it stands now, so a test that changes it does so before this call.
    WriteHostFile(g_fake.modulePath, DefaultPackageImage());
}

std::string InstallerStartCall(const std::string& workDir) {
    return "CreateProcessA(" + InstallerProgramPath(workDir) + ", " +
           InstallerProgramPath(workDir) +
           " -SMS, NULL, NULL, FALSE, DETACHED_PROCESS | CREATE_SUSPENDED, NULL, NULL)";
}

std::string LockProbeCall(const std::string& workDir) {
    // The lock file is looked up in the payload table, so the expected line follows the table.
    return "CreateFileA(" + workDir + "\\" +
           kPayloadFiles[LockFileRow(kPayloadFiles, kPayloadFileCount)].name +
           ", GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)";
}

std::string InstallerProgramPath(const std::string& workDir) {
    return workDir + "\\setup.exe";
}

std::string InstallerProgramProbeCall(const std::string& workDir) {
    return "CreateFileA(" + InstallerProgramPath(workDir) +
           ", GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)";
}

std::vector<std::string> PackageRemovalCalls(const std::string& workDir) {
    std::vector<std::string> calls;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        calls.push_back("DeleteFileA(" + workDir + "\\" + kPayloadFiles[row].name + ")");
    }
    // Comes last because a directory must be empty before it can be removed.
    calls.push_back("RemoveDirectoryA(" + workDir + ")");
    return calls;
}

MSG SystemCloseMessage(HWND window) {
    MSG close = {};
    close.hwnd = window;
    close.message = WM_SYSCOMMAND;
    close.wParam = SC_CLOSE;
    return close;
}

// The first list is taken by value, so the caller's own list stays as it was.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}
