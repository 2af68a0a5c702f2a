#include "bench_runs.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "bench_steps.h"
#include "payload/extract_payload.h"
#include "payload/stream_inflater.h"
#include "support/expected/expected_layout.h"
#include "support/win32_fake/fake_win32.h"

const char* const kStepNames[kStepCount] = {
    "uncompress_to_memory", "write_once",       "Inflate_to_file",  "Inflate_to_null",
    "zlib_4096_in_memory",  "source_read_4096", "message_drain",    "spool_write_4096",
    "split_per_byte",       "ExtractPayload",   "one_pass_to_files"};

namespace {

// Quickest CPU seconds per run by benchmark name, and the repetitions behind them.
std::map<std::string, double> g_quickest;
int g_repetitions = 1;

// The payload of the case whose steps are running, compressed and inflated, for the baselines
// that work from memory. The steps of one case follow each other, so one case is held at a time.
struct LoadedPayload {
    std::string label;
    std::vector<unsigned char> compressed;
    std::vector<unsigned char> inflated;
};
LoadedPayload g_loaded;

// Loads the case's payload from its image unless it is the one held. Returns false when it
// cannot be read or does not inflate to the case's size.
bool LoadPayload(const BenchCase& benchCase) {
    if (g_loaded.label == benchCase.label) return true;
    g_loaded = LoadedPayload();  // the previous case's memory goes first
    g_loaded.compressed.resize(benchCase.compressedSize);
    g_loaded.inflated.resize(benchCase.inflatedSize);
    FILE* image = fopen(ImagePath(benchCase).c_str(), "rb");
    bool read = image != NULL && fseek(image, kExpectedPayloadOffset, SEEK_SET) == 0 &&
                fread(g_loaded.compressed.data(), 1, g_loaded.compressed.size(), image) ==
                    g_loaded.compressed.size();
    if (image != NULL) (void)fclose(image);
    if (!read || !UncompressToMemory(g_loaded.compressed, &g_loaded.inflated)) {
        g_loaded = LoadedPayload();
        return false;
    }
    g_loaded.label = benchCase.label;
    return true;
}

// Creates the case's work directory; when that fails, the step that writes into it fails.
void MakeWorkDir(const BenchCase& benchCase) {
    (void)mkdir(WorkDirPath(benchCase).c_str(), 0700);
}

// Times `step` of case `c` once per iteration. Whatever a run leaves on disk is removed
// untimed before the next, so that every run writes new files as the extraction does.
void RunStep(benchmark::State& state, const BenchCase& c, BenchStep step) {
    if (!LoadPayload(c)) return state.SkipWithError("payload unreadable");
    UseBenchCase(c);
    const std::string spool = SpoolPath(c);
    std::vector<unsigned char> out;
    std::function<bool()> run;
    std::function<void()> tidy;  // untimed, after each run
    switch (step) {
        case kUncompress:
            out.resize(c.inflatedSize);
            run = [&] { return UncompressToMemory(g_loaded.compressed, &out); };
            break;
        case kWriteOnce:
            run = [&] { return WriteFileInPieces(spool, g_loaded.inflated, 0); };
            tidy = [&] { (void)unlink(spool.c_str()); };
            break;
        case kInflateFile:
            run = [&] { return InflateImage(c, true) == Z_OK; };
            tidy = [&] { (void)unlink(spool.c_str()); };
            break;
        case kInflateNull:
            run = [&] { return InflateImage(c, false) == Z_OK; };
            break;
        case kZlibPieces:
            run = [&] { return InflateInPiecesInMemory(g_loaded.compressed); };
            break;
        case kSourceRead:
            run = [&] { return ReadPayloadInPieces(c) == c.compressedSize; };
            break;
        case kDrain:
            run = [&] {
                DrainMessages(2 *
                              ((c.inflatedSize + kInflaterBufferSize - 1) / kInflaterBufferSize));
                return true;
            };
            break;
        case kSpoolWrite:
            run = [&] { return WriteFileInPieces(spool, g_loaded.inflated, kInflaterBufferSize); };
            tidy = [&] { (void)unlink(spool.c_str()); };
            break;
        case kSplit:
            if (!WriteFileInPieces(spool, g_loaded.inflated, 0)) {
                return state.SkipWithError("spool not written");
            }
            MakeWorkDir(c);
            run = [&] { return SplitPerByte(c); };
            tidy = [&] {
                RemoveOutputs(c, false);
                MakeWorkDir(c);
                UseBenchCase(c);
            };
            break;
        case kExtract:
            run = [&] { return ExtractBenchCase(c) == 1; };
            tidy = [&] {
                RemoveOutputs(c, true);
                UseBenchCase(c);
            };
            break;
        case kOnePass:
            MakeWorkDir(c);
            run = [&] { return OnePassToFiles(c); };
            tidy = [&] {
                RemoveOutputs(c, false);
                MakeWorkDir(c);
            };
            break;
        case kStepCount:
            break;
    }
    for (auto _ : state) {
        if (!run()) {
            // The extraction names its failure in the caption of its one message box.
            state.SkipWithError(step == kExtract && !g_fake.boxes.empty()
                                    ? g_fake.boxes[0].caption.c_str()
                                    : kStepNames[step]);
            break;
        }
        if (tidy) {
            state.PauseTiming();
            tidy();
            state.ResumeTiming();
        }
    }
    RemoveOutputs(c, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.inflatedSize));
}

// The statistic registered as "min": the quickest repetition is the one least disturbed by
// other work on the machine, which slows single runs of several seconds by up to a third.
double Quickest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// Takes the "min" aggregate of every benchmark, or its one run when it ran once (Google
// Benchmark computes no aggregates then), and prints nothing.
class QuickestRuns : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override {
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            bool quickest = run.run_type == Run::RT_Iteration || run.aggregate_name == "min";
            if (run.error_occurred || !quickest) continue;
            // Process CPU time, user and system: it holds every copy into the page cache but not
            // the waits for a disk shared with other work, which stall single writes by seconds.
            g_quickest[run.run_name.function_name] =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            g_repetitions = static_cast<int>(run.repetitions);
        }
    }
};

}  // namespace

void UseBenchCase(const BenchCase& benchCase) {
    g_fake.root = benchCase.root;
    g_fake.calls.clear();
    g_fake.boxes.clear();
    g_fake.anyCount = 0;
    g_fake.fwriteCalls = 0;
}

int ExtractBenchCase(const BenchCase& benchCase) {
    ExitCode result =
        benchCase.isPackageTable
            ? ExtractPayload()
            : ExtractPayloadFiles(benchCase.table.data(), static_cast<int>(benchCase.table.size()));
    return result == ExitCode::kSuccess ? 1 : 0;
}

void RegisterBenchCase(const BenchCase* benchCase) {
    for (int step = 0; step < kStepCount; ++step) {
        std::string name = benchCase->label + "/" + kStepNames[step];
        benchmark::internal::Benchmark* run =
            benchmark::RegisterBenchmark(name.c_str(), [benchCase, step](benchmark::State& state) {
                RunStep(state, *benchCase, static_cast<BenchStep>(step));
            });
        run->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(benchCase->inflatedSize < (64u << 20) ? 0.2 : 0.5)
            ->ComputeStatistics("min", Quickest)
            ->ReportAggregatesOnly(true);
        // The first write of a large file into a cold page cache costs up to four times the
        // next, so every step runs once untimed first; the per-byte ones are too long for that
        // and come after several writes of the same size anyway.
        if (step != kSplit && step != kExtract) run->MinWarmUpTime(1e-3);
    }
}

void RunBenchmarks() {
    QuickestRuns reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

double SecondsOf(const BenchCase& benchCase, BenchStep step) {
    auto found = g_quickest.find(benchCase.label + "/" + kStepNames[step]);
    return found == g_quickest.end() ? -1.0 : found->second;
}

int RepetitionsRun() {
    return g_repetitions;
}
