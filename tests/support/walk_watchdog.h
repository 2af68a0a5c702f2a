// Ends the test program when one run of a fault walk does not come back: a hang is a failure
// of its own, reported with the fault that caused it.
#pragma once

#include <string>

// Arms the watchdog for `seconds`, naming the run in its report.
void ArmWatchdog(unsigned seconds, const std::string& runName);

// Disarms it once the run has returned.
void DisarmWatchdog();
