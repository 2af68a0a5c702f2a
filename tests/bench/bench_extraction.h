// The Google Benchmark runs of one case: the code under test, its parts alone and the
// baselines, all over the same payload.
#pragma once

#include "bench_payload.h"

// Points the fake at the case's drives and clears what earlier runs left in its record.
void UseBenchCase(const BenchCase& benchCase);

// Runs every step `repetitions` times (the quickest counts); 0 chooses by the payload's size.
void SetRepetitions(int repetitions);

// Registers every run of `benchCase` under "<label>/<step>"; the steps are named below.
void RegisterBenchCase(BenchCase* benchCase);

// Step names, in the order they run.
extern const char* const kStepUncompress;   // zlib's uncompress into memory
extern const char* const kStepWriteOnce;    // one fwrite of the whole payload to a file
extern const char* const kStepInflateFile;  // StreamInflater::Inflate into a file
extern const char* const kStepInflateNull;  // StreamInflater::Inflate into /dev/null
extern const char* const kStepZlibPieces;   // zlib alone, 4096-byte pieces, in memory
extern const char* const kStepSourceRead;   // the payload read in 4096-byte pieces
extern const char* const kStepDrain;        // two message drains per 4096-byte piece
extern const char* const kStepSpoolWrite;   // the payload written in 4096-byte pieces
extern const char* const kStepSplit;        // the per-byte split of a spool file
extern const char* const kStepExtract;      // ExtractPayload / ExtractPayloadFiles
extern const char* const kStepOnePass;      // one pass into the files with 1 MiB buffers
