/*
 * Guards fault walks with an alarm signal whose handler ends the process, and checks in the call
 * record that a single fault hit its target.
 */
#include "support/win32_fake/fault_walk.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "support/win32_fake/fake_win32.h"

namespace {

// A plain array, filled before the alarm is set, because the handler must not touch a std::string;
// longer names are cut to 255 characters.
char g_runName[256];

void ReportHang(int) {
    static const char kPrefix[] = "fault walk: no return within the time limit: ";
    // Only async-signal-safe calls here.
    ssize_t ignored = write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
    ignored = write(STDERR_FILENO, g_runName, strlen(g_runName));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(1);
}

}  // namespace

void ArmWatchdog(unsigned seconds, const std::string& runName) {
    strncpy(g_runName, runName.c_str(), sizeof g_runName - 1);
    g_runName[sizeof g_runName - 1] = '\0';
    signal(SIGALRM, ReportHang);
    alarm(seconds);
}

void DisarmWatchdog() {
    alarm(0);
}

std::string DescribeStrayFaults(const std::string& call) {
    int faults = FakeCallsStartingWith("FAULT ");
    // Both counts must be one: a second fault elsewhere, or none at all, gives a report line.
    if (faults == 1 && FakeCallsStartingWith("FAULT " + call) == 1) return "";
    return "  expected the one fault on " + call + ", got " + std::to_string(faults) + " faults\n";
}
