// The project's own stand-in for the InstallShield setup that a package carries. It keeps the
// installer's side of the hand-off and reports what it finds, for the Wine tests and the demo.
//
// Like the real setup it works in two stages. The first runs as SETUP.EXE from the work
// directory: it records its command line, current directory and what the launcher left on disk
// and on screen, copies itself to the temporary directory and starts that copy. The second,
// running from outside the work directory so that every package file can be deleted once it is
// done, locks _ISDEL.EXE for a while, lets go, and shows a "Setup" dialog and then an
// "InstallShield_Win" window before it ends; told so, it makes _ISDEL.EXE or the whole work
// directory vanish as it lets go. Told so, the first stage instead ends at once without anything
// else (a cancelled installer), or starts SETUP.EXE of the work directory again, which starts the
// second stage only after a while (an installer restarting itself). Told so, the second stage
// broadcasts a settings change while its "Setup" dialog is up, and the first stage waits for the
// second and ends with a code of its own or crashes. Every observation goes to
// installer_report.txt in the current directory, which the launcher passed on unchanged.
#include <stdio.h>
#include <string.h>

#include "installer_behaviour.h"
#include "payload/payload_table.h"
#include "platform/win32.h"
#include "report_file.h"
#include "support/package/package_content.h"
#include "window_reading.h"

namespace {

const char kReportPath[] = "installer_report.txt";
const char kBehaviourPath[] = "installer_behaviour.txt";
const char kStage2Switch[] = "--stage2";
const char kRelaunchSwitch[] = "--relaunched";
const char kExitedAtOnceKey[] = "stage1.exited_at_once";
const int kLockRetryMs = 20;
const int kLockGiveUpMs = 10000;

// The row of setup.exe (in any letter case), which this program itself fills padded; -1 when
// the table has none.
int InstallerRow() {
    for (int row = 0; row < kPayloadFileCount; ++row) {
        if (lstrcmpiA(kPayloadFiles[row].name, "setup.exe") == 0) return row;
    }
    return -1;
}

// Checks one package file against its table row. Returns a short verdict for the report:
// "ok", "missing", "size N" or "differs at N".
const char* CheckPackageFile(const char* workDir, int row, char* verdict, int verdictSize) {
    char path[MAX_PATH * 2];
    snprintf(path, sizeof path, "%s\\%s", workDir, kPayloadFiles[row].name);
    FILE* file = fopen(path, "rb");
    if (file == NULL) return lstrcpynA(verdict, "missing", verdictSize);
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    if (size != static_cast<long>(kPayloadFiles[row].size)) {
        fclose(file);
        snprintf(verdict, verdictSize, "size %ld", size);
        return verdict;
    }
    // The installer's row is this program itself, padded; every other row has the
    // deterministic contents.
    if (row != InstallerRow()) {
        for (uint32_t offset = 0; offset < kPayloadFiles[row].size; ++offset) {
            int byte = fgetc(file);
            if (byte != PackageFileByte(row, offset)) {
                fclose(file);
                snprintf(verdict, verdictSize, "differs at %u", offset);
                return verdict;
            }
        }
    }
    fclose(file);
    return lstrcpynA(verdict, "ok", verdictSize);
}

// "visible", "hidden" or "absent": how a window stands on screen.
const char* WindowState(HWND window) {
    if (window == NULL) return "absent";
    return IsWindowVisible(window) ? "visible" : "hidden";
}

// Records which package files are still on disk, under the label `moment`.
void ReportFilesPresent(const char* workDir, const char* moment) {
    int present = 0;
    int lockFilePresent = 0;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        char path[MAX_PATH * 2];
        snprintf(path, sizeof path, "%s\\%s", workDir, kPayloadFiles[row].name);
        int exists = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
        if (row == kInstallerLockRow) {
            lockFilePresent = exists;
        } else {
            present += exists;
        }
    }
    AppendReportLine(kReportPath, "%s.isdel=%s", moment, lockFilePresent ? "present" : "absent");
    AppendReportLine(kReportPath, "%s.other_files_present=%d", moment, present);
}

// Deletes every package file but _ISDEL.EXE, as an installer that tidies up after itself would.
void DeletePackageFilesButLock(const char* workDir) {
    for (int row = 0; row < kPayloadFileCount; ++row) {
        if (row == kInstallerLockRow) continue;
        char path[MAX_PATH * 2];
        snprintf(path, sizeof path, "%s\\%s", workDir, kPayloadFiles[row].name);
        (void)DeleteFileA(path);
    }
}

// "work directory", "lock file" or "nothing": what is gone of the two.
const char* WhatVanished(const char* workDir, const char* lockPath) {
    if (GetFileAttributesA(workDir) == INVALID_FILE_ATTRIBUTES) return "work directory";
    if (GetFileAttributesA(lockPath) == INVALID_FILE_ATTRIBUTES) return "lock file";
    return "nothing";
}

// Handles this thread's messages for `ms` milliseconds.
void PumpFor(DWORD ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(10);
    }
}

INT_PTR CALLBACK SetupDialogProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

// Appends a UTF-16 copy of `text` at `cursor`. Returns the position after its terminator.
WORD* AppendWide(WORD* cursor, const char* text) {
    do {  // ends after the terminator has been copied
        *cursor++ = static_cast<unsigned char>(*text);
    } while (*text++ != '\0');
    return cursor;
}

// Shows a modeless top-level dialog titled "Setup" with one line of text, built in memory.
HWND ShowSetupDialog() {
    static DWORD storage[256];  // DWORD alignment, as dialog templates need
    memset(storage, 0, sizeof storage);
    DLGTEMPLATE* dialog = reinterpret_cast<DLGTEMPLATE*>(storage);
    dialog->style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_CENTER | DS_MODALFRAME;
    dialog->cdit = 1;
    dialog->cx = 200;
    dialog->cy = 40;
    WORD* cursor = reinterpret_cast<WORD*>(dialog + 1);
    *cursor++ = 0;  // no menu
    *cursor++ = 0;  // the dialog class
    cursor = AppendWide(cursor, "Setup");
    if (reinterpret_cast<ULONG_PTR>(cursor) % 4 != 0) ++cursor;
    DLGITEMTEMPLATE* item = reinterpret_cast<DLGITEMTEMPLATE*>(cursor);
    item->style = WS_CHILD | WS_VISIBLE | SS_LEFT;
    item->x = 10;
    item->y = 12;
    item->cx = 180;
    item->cy = 16;
    item->id = 100;
    cursor = reinterpret_cast<WORD*>(item + 1);
    *cursor++ = 0xFFFF;
    *cursor++ = 0x0082;  // static
    cursor = AppendWide(cursor, "Demo installer: installing the package files...");
    *cursor++ = 0;  // no creation data
    return CreateDialogIndirectParamA(GetModuleHandleA(NULL), dialog, NULL, SetupDialogProc, 0);
}

// Shows a top-level window of class "InstallShield_Win", as the installer's engine has.
HWND ShowEngineWindow() {
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = "InstallShield_Win";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "InstallShield_Win", "Demo installer",
                           WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120, 120, 360, 160, NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
}

// Opens `path` exclusively, retrying while someone else (the launcher's probe) has it open for
// a moment. With `deleteOnClose` the file goes in the very moment the handle is closed, so the
// launcher never finds it let go of but still there. Returns the handle, or INVALID_HANDLE_VALUE
// after kLockGiveUpMs.
HANDLE LockFile(const char* path, int deleteOnClose, int* attempts) {
    DWORD access = GENERIC_READ | GENERIC_WRITE | (deleteOnClose ? DELETE : 0);
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (deleteOnClose ? FILE_FLAG_DELETE_ON_CLOSE : 0);
    DWORD start = GetTickCount();
    for (*attempts = 1;; ++*attempts) {  // ends with a handle or after the give-up time
        HANDLE lock = CreateFileA(path, access, 0, NULL, OPEN_EXISTING, flags, NULL);
        if (lock != INVALID_HANDLE_VALUE) return lock;
        if (GetTickCount() - start > static_cast<DWORD>(kLockGiveUpMs)) return lock;
        Sleep(kLockRetryMs);
    }
}

// Records the wall-clock time under `key`, in the host's terms (seconds and milliseconds since
// 1970), so that a harness can measure from its own clock how long the launcher took to start
// this, or to end after it.
void ReportWallClock(const char* key) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;  // 100 ns since 1601
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    const unsigned long long kUnixEpochTicks = 116444736000000000ULL;
    unsigned long long sinceEpoch = ticks.QuadPart - kUnixEpochTicks;
    AppendReportLine(kReportPath, "%s=%lu.%03lu", key,
                     static_cast<unsigned long>(sinceEpoch / 10000000ULL),
                     static_cast<unsigned long>(sinceEpoch % 10000000ULL / 10000ULL));
}

// How many lines of the report carry `key`.
int CountReportLines(const char* key) {
    FILE* report = fopen(kReportPath, "rb");
    if (report == NULL) return 0;
    int count = 0;
    size_t keyLength = strlen(key);
    char line[4096];
    while (fgets(line, sizeof line, report) != NULL) {
        count += strncmp(line, key, keyLength) == 0 && line[keyLength] == '=';
    }
    fclose(report);
    return count;
}

// Lets an access violation end this process with its exception code, without a debugger or a
// crash dialog that would keep the process alive.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS*) {
    return EXCEPTION_EXECUTE_HANDLER;
}

// The first stage's end once the second stage `process` has ended, as `behaviour` tells: an exit
// code of its own, or a crash. Returns the exit code, unless it crashes.
int EndAfterSecondStage(HANDLE process, const InstallerBehaviour& behaviour) {
    (void)WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    if (behaviour.crashAtEnd) {
        ReportWallClock("stage1.crashing_unix");
        SetUnhandledExceptionFilter(EndOnCrash);
        // A fault raised as the processor raises it: a write to memory nobody may write.
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, NULL);
    }
    ReportWallClock("stage1.ending_unix");
    AppendReportLine(kReportPath, "stage1.end_code=%d", behaviour.endCode);
    return behaviour.endCode;
}

// Copies this program (`module`) to the temporary directory and starts the copy as the second
// stage for `workDir`. Returns the exit code of the stage that starts it.
int StartSecondStage(const char* module, const char* workDir, const char* stage) {
    char stage2[MAX_PATH + 32];
    GetTempPathA(MAX_PATH, stage2);
    lstrcatA(stage2, "test_installer_stage2.exe");
    if (!CopyFileA(module, stage2, FALSE)) {
        AppendReportLine(kReportPath, "%s.stage2=copy failed %lu", stage, GetLastError());
        return 1;
    }
    char commandLine[3 * MAX_PATH];
    snprintf(commandLine, sizeof commandLine, "\"%s\" %s %s", stage2, kStage2Switch, workDir);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    AppendReportLine(kReportPath, "%s.stage2=starting", stage);
    if (!CreateProcessA(stage2, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                        &process)) {
        AppendReportLine(kReportPath, "%s.stage2=start failed %lu", stage, GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);
    InstallerBehaviour behaviour;
    ReadInstallerBehaviour(kBehaviourPath, &behaviour);
    if (behaviour.endCode != 0 || behaviour.crashAtEnd) {
        return EndAfterSecondStage(process.hProcess, behaviour);
    }
    CloseHandle(process.hProcess);
    return 0;
}

// Starts this program (`module`, SETUP.EXE of the work directory) again, as the copy that starts
// the second stage later. Returns the exit code of the first stage.
int Relaunch(const char* module) {
    char commandLine[2 * MAX_PATH];
    snprintf(commandLine, sizeof commandLine, "\"%s\" %s", module, kRelaunchSwitch);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(module, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                        &process)) {
        AppendReportLine(kReportPath, "stage1.relaunch=start failed %lu", GetLastError());
        return 1;
    }
    AppendReportLine(kReportPath, "stage1.relaunch=started");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

// The work directory: the folder of this program's file `module`.
void WorkDirOf(const char* module, char* workDir, int workDirSize) {
    lstrcpynA(workDir, module, workDirSize);
    char* lastSlash = strrchr(workDir, '\\');
    if (lastSlash != NULL) *lastSlash = '\0';
}

// The first stage, run by the launcher. Returns the exit code.
int RunFirstStage() {
    InstallerBehaviour behaviour;
    ReadInstallerBehaviour(kBehaviourPath, &behaviour);
    if (CountReportLines(kExitedAtOnceKey) < behaviour.exitAtOnceStarts) {
        ReportWallClock("stage1.exited_at_once_unix");
        AppendReportLine(kReportPath, "%s=1", kExitedAtOnceKey);
        return 0;
    }
    ReportWallClock("stage1.started_unix");
    char text[2048], escaped[4096];
    AppendReportLine(kReportPath, "stage1.command_line=%s",
                     EscapeForReport(GetCommandLineA(), escaped, sizeof escaped));
    GetCurrentDirectoryA(sizeof text, text);
    AppendReportLine(kReportPath, "stage1.current_directory=%s",
                     EscapeForReport(text, escaped, sizeof escaped));
    char module[MAX_PATH];
    GetModuleFileNameA(NULL, module, sizeof module);
    AppendReportLine(kReportPath, "stage1.module=%s",
                     EscapeForReport(module, escaped, sizeof escaped));

    char workDir[MAX_PATH];
    WorkDirOf(module, workDir, sizeof workDir);
    for (int row = 0; row < kPayloadFileCount; ++row) {
        char verdict[64];
        AppendReportLine(kReportPath, "stage1.file.%s=%s", kPayloadFiles[row].name,
                         CheckPackageFile(workDir, row, verdict, sizeof verdict));
    }
    char spool[MAX_PATH + 4];
    snprintf(spool, sizeof spool, "%sunz", workDir);
    AppendReportLine(kReportPath, "stage1.spool=%s",
                     GetFileAttributesA(spool) == INVALID_FILE_ATTRIBUTES ? "absent" : "present");
    AppendReportLine(kReportPath, "stage1.prep_dialog=%s", WindowState(FindPreparationDialog()));
    AppendReportLine(kReportPath, "stage1.main_window=%s",
                     WindowState(FindWindowA("MyWin", "DIZ")));

    if (behaviour.relaunchDelayMs > 0) return Relaunch(module);
    return StartSecondStage(module, workDir, "stage1");
}

// The copy of the first stage that the first started again from the work directory: it runs
// there, keeping SETUP.EXE in use, until it starts the second stage. Returns the exit code.
int RunRelaunchedStage() {
    InstallerBehaviour behaviour;
    ReadInstallerBehaviour(kBehaviourPath, &behaviour);
    char module[MAX_PATH], workDir[MAX_PATH];
    GetModuleFileNameA(NULL, module, sizeof module);
    WorkDirOf(module, workDir, sizeof workDir);
    AppendReportLine(kReportPath, "relaunch.started=1");
    PumpFor(behaviour.relaunchDelayMs);
    ReportFilesPresent(workDir, "relaunch.at_second_stage");
    return StartSecondStage(module, workDir, "relaunch");
}

// The second stage: the installer's side of the hand-off. Returns the exit code.
int RunSecondStage(const char* workDir) {
    InstallerBehaviour behaviour;
    ReadInstallerBehaviour(kBehaviourPath, &behaviour);
    PumpFor(behaviour.lockDelayMs);

    char lockPath[MAX_PATH * 2];
    snprintf(lockPath, sizeof lockPath, "%s\\%s", workDir, kPayloadFiles[kInstallerLockRow].name);
    int attempts = 0;
    HANDLE lock = LockFile(lockPath, behaviour.vanishAtRelease != kVanishNothing, &attempts);
    if (lock == INVALID_HANDLE_VALUE) {
        AppendReportLine(kReportPath, "stage2.lock=failed %lu", GetLastError());
        return 1;
    }
    AppendReportLine(kReportPath, "stage2.lock=taken after %d attempts", attempts);
    ReportFilesPresent(workDir, "stage2.at_lock");
    PumpFor(behaviour.lockMs);

    // The dialog goes up before the lock is let go: from then on one of the two windows is
    // always there until the installer is done.
    HWND setupDialog = behaviour.setupDialogMs > 0 ? ShowSetupDialog() : NULL;
    if (behaviour.setupDialogMs > 0) {
        AppendReportLine(kReportPath, "stage2.setup_dialog=%s", setupDialog ? "shown" : "failed");
    }
    if (behaviour.vanishAtRelease == kVanishWorkDir) DeletePackageFilesButLock(workDir);
    CloseHandle(lock);
    if (behaviour.vanishAtRelease == kVanishWorkDir) (void)RemoveDirectoryA(workDir);
    AppendReportLine(kReportPath, "stage2.lock=released");
    if (behaviour.vanishAtRelease != kVanishNothing) {
        AppendReportLine(kReportPath, "stage2.vanished=%s", WhatVanished(workDir, lockPath));
    }
    AppendReportLine(kReportPath, "stage2.main_window_at_release=%s",
                     WindowState(FindWindowA("MyWin", "DIZ")));

    if (behaviour.broadcastAtMs > 0 && behaviour.broadcastAtMs < behaviour.setupDialogMs) {
        PumpFor(behaviour.broadcastAtMs);
        DWORD sent = GetTickCount();
        (void)SendMessageA(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                           reinterpret_cast<LPARAM>("Environment"));
        AppendReportLine(kReportPath, "stage2.broadcast_ms=%lu",
                         static_cast<unsigned long>(GetTickCount() - sent));
        PumpFor(behaviour.setupDialogMs - behaviour.broadcastAtMs);
    } else {
        PumpFor(behaviour.setupDialogMs);
    }
    HWND engineWindow = behaviour.iswWindowMs > 0 ? ShowEngineWindow() : NULL;
    if (behaviour.iswWindowMs > 0) {
        AppendReportLine(kReportPath, "stage2.isw_window=%s", engineWindow ? "shown" : "failed");
    }
    if (setupDialog != NULL) {
        ReportFilesPresent(workDir, "stage2.at_setup_close");
        DestroyWindow(setupDialog);
    }
    PumpFor(behaviour.iswWindowMs);
    if (engineWindow != NULL) {
        ReportFilesPresent(workDir, "stage2.at_isw_close");
        DestroyWindow(engineWindow);
    }
    AppendReportLine(kReportPath, "stage2.done=1");
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    // The second stage is started as: "<copy>" --stage2 <work directory>
    const char* stage2 = strstr(commandLine, kStage2Switch);
    if (stage2 != NULL) return RunSecondStage(stage2 + sizeof kStage2Switch);
    if (strstr(commandLine, kRelaunchSwitch) != NULL) return RunRelaunchedStage();
    return RunFirstStage();
}
