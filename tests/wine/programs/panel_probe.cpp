// Asks the launcher's preparation panel for an answer every 100 ms while it is on screen and
// records how long the answers take, for the Wine benchmark. A window whose thread handles no
// message for about 5 s is what Windows marks "Not Responding" and offers to end.
//
// panel_probe.exe writes panel_report.txt in its current directory: "panel_probe.ready=1" at
// once, and at the end panel.asked=N (messages sent), panel.longest_wait_ms=M (the longest time
// one of them waited for its answer) and panel_probe.end=1. It ends once the panel, having been
// seen, is hidden or gone, when a file named panel_stop appears in its current directory (the
// harness makes it once the launcher has ended, which also covers a panel too brief to be
// seen), or after kMaxRunMs.
#include "platform/win32.h"
#include "report_file.h"
#include "window_reading.h"

namespace {

const char kReportPath[] = "panel_report.txt";
const char kStopPath[] = "panel_stop";
const DWORD kMaxRunMs = 600000;
const DWORD kAskEveryMs = 100;
const DWORD kLookEveryMs = 10;       // the panel of a small package is up for a tenth of a second
const UINT kAnswerLimitMs = 600000;  // longer than any extraction measured: every wait ends

// Milliseconds on the performance counter.
double NowMs() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    DeleteFileA(kReportPath);
    AppendReportLine(kReportPath, "panel_probe.ready=1");
    double start = NowMs(), longestWait = 0, lastAsked = -1.0e9;
    int asked = 0, seen = 0;
    // Ends once the panel was seen and has left the screen, when told to, or after kMaxRunMs.
    while (NowMs() - start < kMaxRunMs &&
           GetFileAttributesA(kStopPath) == INVALID_FILE_ATTRIBUTES) {
        HWND panel = FindPreparationDialog();
        if (panel != NULL && IsWindowVisible(panel)) {
            seen = 1;
            if (NowMs() - lastAsked >= kAskEveryMs) {
                DWORD_PTR answer = 0;
                lastAsked = NowMs();
                // WM_NULL does nothing: the time is the wait for the panel's thread to take it.
                (void)SendMessageTimeoutA(panel, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerLimitMs,
                                          &answer);
                double wait = NowMs() - lastAsked;
                if (wait > longestWait) longestWait = wait;
                ++asked;
            }
        } else if (seen) {
            break;
        }
        Sleep(kLookEveryMs);
    }
    AppendReportLine(kReportPath, "panel.asked=%d", asked);
    AppendReportLine(kReportPath, "panel.longest_wait_ms=%.0f", longestWait);
    AppendReportLine(kReportPath, "panel_probe.end=1");
    return 0;
}
