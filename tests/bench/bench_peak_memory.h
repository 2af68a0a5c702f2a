// Peak resident set of one whole extraction, measured in a fresh process so that the peaks of
// different payload sizes never mix.
#pragma once

#include <string>

#include "bench_payload.h"

// Child side: extracts `benchCase` once through the fake and prints "VmHWM <kB>" on stdout.
// Returns the process exit code: 0 when the extraction returned 1.
int RunPeakMemoryChild(const BenchCase& benchCase);

// Parent side: starts this program again with `childArguments` and returns the peak it printed,
// in KiB, or -1 when the child failed.
long MeasurePeakInChild(const std::vector<std::string>& childArguments);
