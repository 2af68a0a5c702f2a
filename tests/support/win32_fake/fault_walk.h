// What the two fault walks share: a watchdog for a run that does not come back, and the check
// that a run's one planned fault landed where the walk aimed it.
#pragma once

#include <string>

// Ends the test program when one run of a fault walk does not come back within `seconds`: a
// hang is a failure of its own, reported with `runName`, the fault that caused it.
void ArmWatchdog(unsigned seconds, const std::string& runName);

// Disarms it once the run has returned.
void DisarmWatchdog();

// One report line when the last run's record holds other faults than exactly one on `call`;
// empty when it holds just that one.
std::string DescribeStrayFaults(const std::string& call);
