// The closing table of the benchmark: throughput per case, the three timing targets with a
// PASS or MISS verdict each, the peak resident sets and the program image's size.
#pragma once

#include <vector>

#include "bench_payload.h"
#include "bench_program_image.h"

struct PeakMemory {
    std::string smallLabel, largeLabel;
    long smallKiB, largeKiB;  // -1 when not measured
};

// Prints the summary for the cases that ran, from the collected seconds per run.
void PrintSummary(const std::vector<BenchCase>& cases, const PeakMemory& peak,
                  const ProgramImageSize& image, const std::string& imagePath);
