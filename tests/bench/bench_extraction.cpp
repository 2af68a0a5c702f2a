#include "bench_extraction.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "../../src/payload/extract_payload.h"
#include "../../src/payload/stream_inflater.h"
#include "../support/fake_win32.h"
#include "bench_steps.h"

const char* const kStepUncompress = "uncompress_to_memory";
const char* const kStepWriteOnce = "write_once";
const char* const kStepInflateFile = "Inflate_to_file";
const char* const kStepInflateNull = "Inflate_to_null";
const char* const kStepZlibPieces = "zlib_4096_in_memory";
const char* const kStepSourceRead = "source_read_4096";
const char* const kStepDrain = "message_drain";
const char* const kStepSpoolWrite = "spool_write_4096";
const char* const kStepSplit = "split_per_byte";
const char* const kStepExtract = "ExtractPayload";
const char* const kStepOnePass = "one_pass_to_files";

namespace {

// Every step but the two per-byte ones (the split, ExtractPayload) runs once untimed before its
// first timed repetition: the first write of a large file into a cold page cache costs up to
// four times the next, and a one-iteration run would measure that instead. The per-byte steps
// come after several writes of the same size and are too long to run more often.
std::set<std::string> g_warmedUp;

// Whether `step` of `benchCase` is about to run for the first time; records that it has.
bool FirstRun(const BenchCase& benchCase, const char* step) {
    return g_warmedUp.insert(benchCase.label + "/" + step).second;
}

// The payload of the case whose runs are going on, compressed and inflated; the runs of one
// case follow each other, so only one case is held at a time.
struct LoadedPayload {
    std::string label;
    std::vector<unsigned char> compressed;
    std::vector<unsigned char> inflated;
};
LoadedPayload g_loaded;

// Loads the case's payload unless it is the one held. Returns false when it cannot be read.
bool LoadPayload(const BenchCase& benchCase) {
    if (g_loaded.label == benchCase.label) return true;
    g_loaded = LoadedPayload();
    g_loaded.compressed = ReadCompressedPayload(ImagePath(benchCase));
    g_loaded.inflated.resize(benchCase.inflatedSize);
    if (!UncompressToMemory(g_loaded.compressed, &g_loaded.inflated)) {
        g_loaded = LoadedPayload();
        return false;
    }
    g_loaded.label = benchCase.label;
    return true;
}

void CountBytes(benchmark::State& state, const BenchCase& benchCase) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchCase.inflatedSize));
}

void RunUncompress(benchmark::State& state, BenchCase* benchCase) {
    if (!LoadPayload(*benchCase)) return state.SkipWithError("payload unreadable");
    std::vector<unsigned char> out(benchCase->inflatedSize);
    if (FirstRun(*benchCase, kStepUncompress)) UncompressToMemory(g_loaded.compressed, &out);
    for (auto _ : state) {
        if (!UncompressToMemory(g_loaded.compressed, &out)) state.SkipWithError("uncompress");
    }
    CountBytes(state, *benchCase);
}

// Writes the payload to the spool path in pieces of `piece` bytes (0: one piece).
void RunWrite(benchmark::State& state, BenchCase* benchCase, size_t piece) {
    if (!LoadPayload(*benchCase)) return state.SkipWithError("payload unreadable");
    const std::string spool = SpoolPath(*benchCase);
    size_t size = g_loaded.inflated.size();
    if (FirstRun(*benchCase, piece ? kStepSpoolWrite : kStepWriteOnce)) {
        WriteFileInPieces(spool, g_loaded.inflated.data(), size, piece ? piece : size);
        unlink(spool.c_str());
    }
    for (auto _ : state) {
        if (!WriteFileInPieces(spool, g_loaded.inflated.data(), size, piece ? piece : size)) {
            state.SkipWithError("write failed");
        }
        state.PauseTiming();
        unlink(spool.c_str());
        state.ResumeTiming();
    }
    CountBytes(state, *benchCase);
}

void RunInflate(benchmark::State& state, BenchCase* benchCase, bool intoFile) {
    UseBenchCase(*benchCase);
    const std::string destination = intoFile ? SpoolPath(*benchCase) : "/dev/null";
    if (FirstRun(*benchCase, intoFile ? kStepInflateFile : kStepInflateNull)) {
        InflateImage(ImagePath(*benchCase), destination);
        if (intoFile) unlink(destination.c_str());
    }
    for (auto _ : state) {
        if (InflateImage(ImagePath(*benchCase), destination) != 0) state.SkipWithError("Inflate");
        if (intoFile) {
            state.PauseTiming();
            unlink(destination.c_str());
            state.ResumeTiming();
        }
    }
    CountBytes(state, *benchCase);
}

void RunZlibPieces(benchmark::State& state, BenchCase* benchCase) {
    if (!LoadPayload(*benchCase)) return state.SkipWithError("payload unreadable");
    if (FirstRun(*benchCase, kStepZlibPieces)) {
        InflateInPiecesInMemory(g_loaded.compressed, kInflaterBufferSize);
    }
    for (auto _ : state) {
        if (!InflateInPiecesInMemory(g_loaded.compressed, kInflaterBufferSize)) {
            state.SkipWithError("inflate in pieces");
        }
    }
    CountBytes(state, *benchCase);
}

void RunSourceRead(benchmark::State& state, BenchCase* benchCase) {
    if (FirstRun(*benchCase, kStepSourceRead)) {
        ReadFileInPieces(ImagePath(*benchCase), kPayloadOffset, kInflaterBufferSize);
    }
    for (auto _ : state) {
        if (ReadFileInPieces(ImagePath(*benchCase), kPayloadOffset, kInflaterBufferSize) !=
            benchCase->compressedSize) {
            state.SkipWithError("source read");
        }
    }
    CountBytes(state, *benchCase);
}

void RunDrain(benchmark::State& state, BenchCase* benchCase) {
    UseBenchCase(*benchCase);
    uint64_t pieces = (benchCase->inflatedSize + kInflaterBufferSize - 1) / kInflaterBufferSize;
    for (auto _ : state) DrainMessages(2 * pieces);
    CountBytes(state, *benchCase);
}

void RunSplit(benchmark::State& state, BenchCase* benchCase) {
    if (!LoadPayload(*benchCase)) return state.SkipWithError("payload unreadable");
    UseBenchCase(*benchCase);
    const std::string spool = SpoolPath(*benchCase), workDir = WorkDirPath(*benchCase);
    size_t size = g_loaded.inflated.size();
    if (!WriteFileInPieces(spool, g_loaded.inflated.data(), size, size)) {
        return state.SkipWithError("spool not written");
    }
    for (auto _ : state) {
        state.PauseTiming();
        mkdir(workDir.c_str(), 0700);
        g_fake.anyCount = 0;
        state.ResumeTiming();
        if (!SplitPerByte(spool, workDir, benchCase->table)) state.SkipWithError("split");
        state.PauseTiming();
        RemoveOutputs(workDir, benchCase->table, "");
        state.ResumeTiming();
    }
    unlink(spool.c_str());
    CountBytes(state, *benchCase);
}

void RunExtract(benchmark::State& state, BenchCase* benchCase) {
    UseBenchCase(*benchCase);
    for (auto _ : state) {
        state.PauseTiming();
        g_fake.anyCount = 0;
        g_fake.boxes.clear();
        state.ResumeTiming();
        int result = benchCase->isPackageTable
                         ? ExtractPayload()
                         : ExtractPayloadFiles(benchCase->table.data(),
                                               static_cast<int>(benchCase->table.size()));
        state.PauseTiming();
        if (result != 1) {
            state.SkipWithError(g_fake.boxes.empty() ? "ExtractPayload returned 0"
                                                     : g_fake.boxes[0].caption.c_str());
        }
        RemoveOutputs(WorkDirPath(*benchCase), benchCase->table, SpoolPath(*benchCase));
        state.ResumeTiming();
    }
    CountBytes(state, *benchCase);
}

void RunOnePass(benchmark::State& state, BenchCase* benchCase) {
    UseBenchCase(*benchCase);
    const std::string workDir = WorkDirPath(*benchCase);
    if (FirstRun(*benchCase, kStepOnePass)) {
        mkdir(workDir.c_str(), 0700);
        OnePassInflateToFiles(ImagePath(*benchCase), workDir, benchCase->table);
        RemoveOutputs(workDir, benchCase->table, "");
    }
    for (auto _ : state) {
        state.PauseTiming();
        mkdir(workDir.c_str(), 0700);
        state.ResumeTiming();
        if (!OnePassInflateToFiles(ImagePath(*benchCase), workDir, benchCase->table)) {
            state.SkipWithError("one-pass inflate");
        }
        state.PauseTiming();
        RemoveOutputs(workDir, benchCase->table, "");
        state.ResumeTiming();
    }
    CountBytes(state, *benchCase);
}

int g_repetitions = 0;  // 0: by the payload's size

// Repeated runs, of which the quickest counts: other work on the machine (builds, writeback)
// slows single runs of several seconds by up to a third. The largest payloads run twice to
// keep the whole benchmark within a few minutes.
int RepetitionsFor(const BenchCase& benchCase) {
    if (g_repetitions > 0) return g_repetitions;
    return benchCase.inflatedSize > (256u << 20) ? 2 : 3;
}

void Register(BenchCase* benchCase, const char* step, void (*run)(benchmark::State&, BenchCase*)) {
    std::string name = benchCase->label + "/" + step;
    benchmark::RegisterBenchmark(name.c_str(), run, benchCase)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(RepetitionsFor(*benchCase))
        ->MinTime(benchCase->inflatedSize < (64u << 20) ? 0.2 : 0.5);
}

}  // namespace

void UseBenchCase(const BenchCase& benchCase) {
    g_fake.root = benchCase.root;
    g_fake.calls.clear();
    g_fake.boxes.clear();
    g_fake.anyCount = 0;
}

void SetRepetitions(int repetitions) {
    g_repetitions = repetitions;
}

void RegisterBenchCase(BenchCase* benchCase) {
    Register(benchCase, kStepUncompress, RunUncompress);
    Register(benchCase, kStepWriteOnce,
             [](benchmark::State& state, BenchCase* c) { RunWrite(state, c, 0); });
    Register(benchCase, kStepInflateFile,
             [](benchmark::State& state, BenchCase* c) { RunInflate(state, c, true); });
    Register(benchCase, kStepInflateNull,
             [](benchmark::State& state, BenchCase* c) { RunInflate(state, c, false); });
    Register(benchCase, kStepZlibPieces, RunZlibPieces);
    Register(benchCase, kStepSourceRead, RunSourceRead);
    Register(benchCase, kStepDrain, RunDrain);
    Register(benchCase, kStepSpoolWrite, [](benchmark::State& state, BenchCase* c) {
        RunWrite(state, c, kInflaterBufferSize);
    });
    Register(benchCase, kStepSplit, RunSplit);
    Register(benchCase, kStepExtract, RunExtract);
    Register(benchCase, kStepOnePass, RunOnePass);
}
