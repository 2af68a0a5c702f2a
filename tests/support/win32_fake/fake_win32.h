// Scriptable implementation of the Win32 stand-in for host tests.
//
// Every call the launcher makes through the stand-in, and every file-stream call it makes
// (fopen, _wfopen, fseek, fflush, fclose and zlib's inflateInit_, wrapped at link time), is
// recorded in order in g_fake.calls (fread, fwrite, the byte calls _fgetc_nolock and
// _fputc_nolock and zlib's allocations, "zalloc", are counted only; ferror neither, as it only
// answers the error flag that a refused write set), with constants by their
// names ("CreateFileA(C:\x, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)")
// and handles by what they stand for ("CloseHandle(process)"). A call is told to fail in one
// way: FakeFail names it; a fault walk instead names the nth call of any name (failAtAny), or
// every call of a kind from the nth on (FakeFailFrom). A full disk and short writes are
// capacities of the fake's files, not failures: writeLimits and fwriteAccepts. A file whose
// host copy lacks its owner's write permission is read-only (SetHostReadOnly): like Windows,
// even for an administrator, the fake refuses to open it for writing or to delete it.
// Windows paths are mapped below g_fake.root: "C:\A\b" becomes ROOT/C/A/b, and a path starting
// with a backslash lies on drive C. Wide paths are given and taken as UTF-8 (WideFromUtf8,
// Utf8FromWide).
#pragma once

#include <stdio.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"

struct FakeMessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
};

// What a process start passed besides the arguments its record line shows.
struct FakeProcessStart {
    std::string commandLine;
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
    HINSTANCE instance;
};

struct FakeTimer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
};

// A planned failure: the nth call of a function (counting from 1, or every call), and the error
// GetLastError reports after it.
const int kEveryCall = -1;
struct FakeFailure {
    int nth;
    DWORD error;
};

struct FakeSystem {
    std::string root;  // host folder that stands for the drives

    // Ordered record of the calls, e.g. "CreateDirectoryA(C:\WINDOWS\qobrutmp, NULL)".
    std::vector<std::string> calls;

    // Failure plan, by function name (see FakeFail), or the nth instrumented call of any name
    // (0: none), which a fault walk sets.
    std::map<std::string, FakeFailure> failures;
    int failAtAny;
    std::map<std::string, int> callCount;  // kept only while a plan is set
    int anyCount;                          // every instrumented call
    // The persistent plan (FakeFailFrom): the names of one kind, the first of their calls that
    // fails (counting the calls of all of them from 1; 0: no plan), and the error it reports.
    std::set<std::string> failFromKind;
    int failFromNth;
    int kindCount;
    DWORD failFromError;

    // When traceCalls is set, the name of every instrumented call in order: a fault walk reads
    // from the trace of a whole run which call its N-th fault lands on.
    bool traceCalls;
    std::vector<std::string> callTrace;

    // What GetLastError answers: set by every call that fails, and by CreateMutexA.
    DWORD lastError;

    // File streams: the Windows path each open stream was opened with, and per path the number
    // of bytes that fit on the disk before writes to it fail (a full disk).
    std::map<FILE*, std::string> openStreams;
    std::map<std::string, long> writeLimits;
    std::map<FILE*, long> bytesWritten;
    // The bytes _fputc_nolock holds for a stream whose file has a write limit, as msvcrt's
    // 4096-byte buffer holds them until it is full, flushed or closed.
    std::map<FILE*, std::string> putBuffers;
    // Streams a write refused, by a planned failure or a write limit: ferror answers for them.
    std::set<FILE*> streamErrors;
    // Short writes: the n-th fwrite call (counting from 1) accepts only this many elements.
    std::map<int, size_t> fwriteAccepts;
    int fwriteCalls;

    // KERNEL32 answers; the module path in UTF-8, which GetModuleFileNameW gives as wide
    // characters.
    std::string modulePath;
    std::string windowsDir;
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    // Default: the probe opens an existing regular file. A hook returns a handle from
    // FakeHandle, or INVALID_HANDLE_VALUE (and may set lastError).
    std::function<HANDLE(const std::string& path)> onCreateFile;
    // Default: the host file is unlinked. A hook that refuses returns FALSE; lastError then
    // reads ERROR_SHARING_VIOLATION unless the hook sets another.
    std::function<BOOL(const std::string& path)> onDeleteFile;
    // When keepDeletedFiles is set, what each file the default DeleteFileA deleted held, by its
    // Windows path: what a run wrote before it took its files off the disk again.
    bool keepDeletedFiles;
    std::map<std::string, std::string> deletedFiles;
    std::vector<FakeProcessStart> processStarts;
    // Handles that are signalled, by what they stand for (FakeHandle names): processes that have
    // ended. Any other handle the fake gave out is a process that runs on.
    std::set<std::string> signalledHandles;
    // Runs as WaitForSingleObject is asked about the handle named so, before it answers.
    std::function<void(const std::string& name)> onWait;
    // The exit code GetExitCodeProcess gives for an ended process, by its name (default 0); a
    // process that runs gives kFakeStillActive.
    std::map<std::string, DWORD> exitCodes;
    // The processes of the job that QueryInformationJobObject counts as running.
    DWORD jobActiveProcesses;
    // The clock GetTickCount answers, in milliseconds. Every timer tick the fake message loop
    // delivers moves it on by the timer's period; a test may set it or move it.
    DWORD tickCount;
    std::function<void()> onTickCount;  // runs before each GetTickCount answers; may move it
    std::map<std::string, FARPROC> kernelProcs;  // GetProcAddress answers
    std::set<std::string> mutexes;               // named mutexes that exist on the machine

    // USER32 answers and records.
    std::vector<FakeMessageBox> boxes;
    std::function<void(const FakeMessageBox&)> onMessageBox;
    std::vector<MSG> queue;  // posted messages, taken from the front
    std::vector<MSG> dispatched;
    std::function<void()> onPeek;  // runs before each PeekMessageA looks at the queue
    std::vector<FakeWindow*> windows;
    std::vector<WNDCLASSA> classes;
    std::vector<FakeTimer> timers;
    int timerTicks;              // WM_TIMER messages the fake message loop has delivered
    std::vector<int> quitCodes;  // PostQuitMessage arguments
    std::function<HWND(const std::string& className, const char* title)> onFindWindow;
};

extern FakeSystem g_fake;

const DWORD kErrorSharingViolation = ERROR_SHARING_VIOLATION;
const DWORD kFakeStillActive = 259;  // STILL_ACTIVE

// Makes a fresh host root folder (deterministic name per test) and resets every answer.
void FakeReset();

// Removes the host root folder, after closing any stream the code under test left open.
void FakeCleanUp();

// Makes the nth call of `function` fail (every call by default); GetLastError then answers
// `error`.
void FakeFail(const std::string& function, int nth = kEveryCall, DWORD error = 0);

// The host path of a Windows path: below the fake's root, a folder per drive letter.
std::string HostPath(const std::string& windowsPath);

// The same below another root folder, `root`.
std::string HostPathUnder(const std::string& root, const std::string& windowsPath);

// Makes every call of the names in `kind` fail from the nth of their calls on (counting from 1
// over all of them), as a full disk refuses every write once it is full; GetLastError then
// answers `error`.
void FakeFailFrom(const std::set<std::string>& kind, int nth, DWORD error = 0);

// Counts a call to `name` and tells whether the failure plan makes it fail; a failing call
// records "FAULT name" and sets lastError.
bool FakeShouldFail(const char* name);

// A handle that stands for `what`; CloseHandle records it by that name, which FakeHandleName
// gives back ("unknown handle" for any other value).
HANDLE FakeHandle(const std::string& what);
std::string FakeHandleName(HANDLE handle);

// Closes every stream in g_fake.openStreams (without recording or counting) and forgets them.
void FakeCloseOpenStreams();

// Appends one line to the call record.
void FakeRecord(const std::string& line);

// Whether a call whose record starts with `prefix` was made, and how often.
int FakeCallsStartingWith(const std::string& prefix);

// The call record reduced to the lines that start with one of `prefixes`, in order.
std::vector<std::string> FakeCallsMatching(const std::vector<std::string>& prefixes);

// A UTF-8 text as the wide characters of the host's wchar_t, and back. Bytes that are no UTF-8
// become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text);

// Host file helpers for fixtures.
std::string ReadHostFile(const std::string& windowsPath);
bool HostFileExists(const std::string& windowsPath);
void WriteHostFile(const std::string& windowsPath, const std::string& content);
void MakeHostDir(const std::string& windowsPath);
// Makes the file at `windowsPath` read-only as the fake sees it, or writable again.
void SetHostReadOnly(const std::string& windowsPath, bool readOnly = true);
// Whether the file or folder at `windowsPath` exists and is read-only.
bool HostFileReadOnly(const std::string& windowsPath);
