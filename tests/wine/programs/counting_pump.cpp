// The drain of the benchmark's own launcher build (counting_launcher): the same loop as the
// launcher's PumpMessages, counted and timed. Linked as an object before the payload library, it
// stands in for that library's pump_messages.o, which the link then leaves out; every other line
// of the launcher is the product's.
//
// At the process's end it writes drain_report.txt in its current directory: drain.count=N (the
// drains), drain.peeks=M (PeekMessageA calls), drain.ms=T (the time spent in the drains) and
// drain.longest_gap_ms=G (the longest time from the end of one drain to the start of the next).
#include <stdlib.h>

#include "payload/pump_messages.h"
#include "platform/win32.h"
#include "report_file.h"

namespace {

const char kReportPath[] = "drain_report.txt";

long g_drains = 0;
long g_peeks = 0;
double g_drainMs = 0;
double g_longestGapMs = 0;
double g_lastEndMs = -1;

// Milliseconds on the performance counter.
double NowMs() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void WriteReport() {
    DeleteFileA(kReportPath);
    AppendReportLine(kReportPath, "drain.count=%ld", g_drains);
    AppendReportLine(kReportPath, "drain.peeks=%ld", g_peeks);
    AppendReportLine(kReportPath, "drain.ms=%.1f", g_drainMs);
    AppendReportLine(kReportPath, "drain.longest_gap_ms=%.1f", g_longestGapMs);
}

}  // namespace

void PumpMessages() {
    double start = NowMs();
    if (g_drains == 0) atexit(WriteReport);
    if (g_lastEndMs >= 0 && start - g_lastEndMs > g_longestGapMs) {
        g_longestGapMs = start - g_lastEndMs;
    }
    MSG msg;
    ++g_peeks;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {  // ends when the queue is empty
        (void)TranslateMessage(&msg);
        (void)DispatchMessageA(&msg);
        ++g_peeks;
    }
    ++g_drains;
    g_lastEndMs = NowMs();
    g_drainMs += g_lastEndMs - start;
}
