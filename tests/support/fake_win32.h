// Scriptable implementation of the Win32 stand-in for host tests.
//
// Every call the launcher makes through the stand-in, and every file-stream call it makes
// (fopen, fseek, fread, fwrite, fclose, wrapped at link time), is recorded in order in
// g_fake.calls and can be told to fail. Windows paths are mapped below g_fake.root: "C:\A\b"
// becomes ROOT/C/A/b, and a path starting with a backslash lies on drive C.
#pragma once

#include <stdio.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"

struct FakeMessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
};

struct FakeProcessStart {
    std::string applicationName;
    std::string commandLine;
    bool processAttributesNull;
    bool threadAttributesNull;
    BOOL inheritHandles;
    DWORD creationFlags;
    bool environmentNull;
    bool currentDirectoryNull;
    STARTUPINFOA startupInfo;
};

struct FakeWindow {
    std::string className;
    std::string title;
    DWORD style;
    HWND parent;
    WNDPROC windowProc;
    DLGPROC dialogProc;
    bool destroyed;
    bool dialogEnded;
    // What the creating call passed besides the recorded arguments.
    HINSTANCE instance = NULL;
    HMENU menu = NULL;
    LPVOID createParam = NULL;
};

struct FakeTimer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
};

struct FakeSystem {
    std::string root;  // host folder that stands for the drives

    // Ordered record of the calls, e.g. "CreateDirectoryA(C:\WINDOWS\qobrutmp)".
    std::vector<std::string> calls;

    // Failure plan: the N-th call (counting from 1) of a function fails, by name, or the N-th
    // instrumented call of any name. 0 means never.
    std::map<std::string, int> failAt;
    int failAtAny;
    std::map<std::string, int> callCount;  // kept only while a plan is set
    int anyCount;                          // every instrumented call

    // When traceCalls is set, the name of every instrumented call in order: a fault walk reads
    // from the trace of a whole run which call its N-th fault lands on.
    bool traceCalls = false;
    std::vector<std::string> callTrace;

    // File streams: the Windows path each open stream was opened with, and per path the number
    // of bytes that fit on the disk before writes to it fail (a full disk).
    std::map<FILE*, std::string> openStreams;
    std::map<std::string, long> writeLimits;
    std::map<FILE*, long> bytesWritten;
    // Short writes: the n-th fwrite call (counting from 1) accepts only this many elements.
    std::map<int, size_t> fwriteAccepts;
    int fwriteCalls;

    // KERNEL32 answers.
    std::string modulePath;
    std::string windowsDir;
    BOOL diskQueryResult;
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    std::function<HANDLE(const std::string& path)> onCreateFile;  // default: host open check
    std::function<BOOL(const std::string& path)> onDeleteFile;    // default: host unlink
    BOOL createProcessResult;
    std::vector<FakeProcessStart> processStarts;
    std::vector<DWORD> sleeps;
    std::function<void(DWORD)> onSleep;
    std::map<std::string, FARPROC> kernelProcs;  // GetProcAddress answers

    // USER32 answers and records.
    std::vector<FakeMessageBox> boxes;
    std::function<void(const FakeMessageBox&)> onMessageBox;
    std::vector<MSG> queue;  // posted messages, taken from the front
    std::vector<MSG> dispatched;
    std::function<void()> onPeek;  // runs before each PeekMessageA looks at the queue
    std::vector<FakeWindow*> windows;
    std::vector<WNDCLASSA> classes;
    ATOM registerResult;  // 0 makes RegisterClassA fail
    bool createWindowFails;
    bool createDialogFails;
    UINT_PTR setTimerResult;
    std::vector<FakeTimer> timers;
    std::vector<int> quitCodes;  // PostQuitMessage arguments
    std::function<HWND(const std::string& className, const std::string& title)> onFindWindow;
};

extern FakeSystem g_fake;

// Makes a fresh host root folder (deterministic name per test) and resets every answer.
void FakeReset();

// Removes the host root folder.
void FakeCleanUp();

// The host path of a Windows path.
std::string HostPath(const std::string& windowsPath);

// Counts a call to `name` and tells whether the failure plan makes it fail.
bool FakeShouldFail(const char* name);

// Closes every stream in g_fake.openStreams (without recording or counting) and forgets them.
void FakeCloseOpenStreams();

// Appends one line to the call record.
void FakeRecord(const std::string& line);

// Whether a call whose record starts with `prefix` was made, and how often.
int FakeCallsStartingWith(const std::string& prefix);

// Host file helpers for fixtures.
std::string ReadHostFile(const std::string& windowsPath);
bool HostFileExists(const std::string& windowsPath);
void WriteHostFile(const std::string& windowsPath, const std::string& content);
void MakeHostDir(const std::string& windowsPath);
