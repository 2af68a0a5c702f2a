// Another program's view of the launcher's answers: it waits for the hidden main window ("MyWin",
// "DIZ"), then every 200 ms sends it WM_NULL with a 5 s time-out, as the shell and other programs
// do to tell a hung program, until the window is gone. It reports to pinger_report.txt in its
// current directory the number of pings of the watch (from the installer's start on, which its
// report in this same directory tells), how many timed out and the longest round trip; and the
// longest round trip before, while the launcher prepares.
#include "platform/win32.h"
#include "report_file.h"

namespace {

const char kReportPath[] = "pinger_report.txt";
const DWORD kPingIntervalMs = 200;
const UINT kPingTimeoutMs = 5000;
const DWORD kWindowWaitMs = 120000;  // for the launcher's window to appear
// The test installer's report, which it begins as it starts.
const char kInstallerReportPath[] = "installer_report.txt";

// Whether the installer has started: its report exists.
bool InstallerStarted() {
    return GetFileAttributesA(kInstallerReportPath) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    DWORD start = GetTickCount();
    HWND window = NULL;
    while (window == NULL) {  // ends when the window appears, or after the wait
        window = FindWindowA("MyWin", "DIZ");
        if (window == NULL && GetTickCount() - start > kWindowWaitMs) {
            AppendReportLine(kReportPath, "pinger.window=never seen");
            return 1;
        }
        if (window == NULL) Sleep(20);
    }
    AppendReportLine(kReportPath, "pinger.window=seen");
    int pings = 0, timeouts = 0;
    DWORD longest = 0, longestBefore = 0;
    while (IsWindow(window)) {  // ends when the launcher's window is gone
        bool watching = InstallerStarted();
        DWORD sent = GetTickCount();
        DWORD_PTR result = 0;
        BOOL answered =
            SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, kPingTimeoutMs, &result);
        DWORD roundTrip = GetTickCount() - sent;
        if (watching) {
            if (!answered && IsWindow(window)) ++timeouts;
            if (roundTrip > longest) longest = roundTrip;
            ++pings;
        } else if (roundTrip > longestBefore) {
            longestBefore = roundTrip;
        }
        Sleep(kPingIntervalMs);
    }
    AppendReportLine(kReportPath, "pinger.longest_before_watch_ms=%lu",
                     static_cast<unsigned long>(longestBefore));
    AppendReportLine(kReportPath, "pinger.pings=%d", pings);
    AppendReportLine(kReportPath, "pinger.timeouts=%d", timeouts);
    AppendReportLine(kReportPath, "pinger.longest_ms=%lu", static_cast<unsigned long>(longest));
    AppendReportLine(kReportPath, "pinger.end=1");
    return 0;
}
