// The Google Benchmark runs of the cases: every step of bench_steps.h and the extraction itself
// over each case's payload, and the quickest CPU time of each, as Google Benchmark's own "min"
// statistic over the repetitions (--benchmark_repetitions) reports it.
#pragma once

#include "bench_case.h"

// The steps, in the order they run for each case.
enum BenchStep {
    kUncompress,   // zlib's uncompress into memory
    kWriteOnce,    // one fwrite of the whole payload to a file
    kInflateFile,  // StreamInflater::Inflate into a file
    kInflateNull,  // the same into /dev/null: the inflation alone
    kZlibPieces,   // zlib alone, 4096-byte pieces, in memory
    kSourceRead,   // the payload read in 4096-byte pieces
    kDrain,        // two looks at the clock per 4096-byte piece, and the drains due
    kSpoolWrite,   // the payload written in 4096-byte pieces
    kSplit,        // the per-byte split of a spool file
    kExtract,      // ExtractPayload / ExtractPayloadFiles
    kOnePass,      // one pass into the files with 1 MiB buffers
    kStepCount
};

// The steps' names in the benchmarks' names, "<label>/<step>", and in the summary.
extern const char* const kStepNames[kStepCount];

// Points the fake at the case's drives and clears its record and call counters, which the
// per-byte steps would otherwise carry past the range of an int.
void UseBenchCase(const BenchCase& benchCase);

// Extracts the case once through the code under test (ExtractPayload for the package table).
// Returns 1 when every file was written, 0 when a failure box ended the extraction.
int ExtractBenchCase(const BenchCase& benchCase);

// Registers every step of `benchCase` as "<label>/<step>", reporting only the aggregates over
// the repetitions; `benchCase` must outlive the runs.
void RegisterBenchCase(const BenchCase* benchCase);

// Runs the registered benchmarks that Google Benchmark's flags select, printing nothing (the
// aggregates go to --benchmark_out when given), and keeps the quickest time of each.
void RunBenchmarks();

// CPU seconds (user + system) per run of `step` of `benchCase`, the quickest repetition; negative
// when it did not run or failed.
double SecondsOf(const BenchCase& benchCase, BenchStep step);

// How many repetitions the quickest times were taken from.
int RepetitionsRun();
