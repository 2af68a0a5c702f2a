// The closing summary of the benchmark: the quickest times of every step per case, the figures
// derived from them with a PASS or MISS verdict per target, the peak resident sets and the
// launcher image's size.
#pragma once

#include <stdint.h>

#include <vector>

#include "bench_case.h"

// Peak resident sets of one whole extraction of the smallest and the largest 15-row case.
struct PeakMemory {
    const BenchCase* small;  // null when fewer than two 15-row cases ran
    const BenchCase* large;
    long smallKiB, largeKiB;  // -1 when the extraction failed
};

// Prints the summary for `cases` from the times collected by RunBenchmarks. `imageSize` is the
// launcher image's file size in bytes, 0 when it was not given.
void PrintSummary(const std::vector<BenchCase>& cases, const PeakMemory& peak, uint64_t imageSize);
