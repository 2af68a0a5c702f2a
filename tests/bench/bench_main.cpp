// Extraction benchmark: StreamInflater::Inflate and ExtractPayload over the package table and
// over 15-row tables of about 1, 16, 128 and 512 MiB, each beside zlib baselines measured in
// the same run, then a summary with the targets' verdicts and the peak resident sets.
//
//   launcher_bench --data-dir=DIR [--sizes=1,16,128,512] [--program=launcher.exe]
//                  [--repetitions=N] [--raw-log=FILE] [--keep-data] [Google Benchmark flags]
//   launcher_bench --data-dir=DIR --peak-rss-child=LABEL   (used by the run itself)
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/fake_win32.h"
#include "bench_extraction.h"
#include "bench_payload.h"
#include "bench_peak_memory.h"
#include "bench_program_image.h"
#include "bench_results.h"
#include "bench_summary.h"

namespace {

const uint64_t kMiB = 1048576;
const uint64_t kPackageSize = 1222194;
const uint64_t kSpareBytes = 64 * kMiB;  // kept free beyond what a case writes

struct Options {
    std::string dataDir;
    std::vector<uint64_t> sizesMiB = {1, 16, 128, 512};
    std::string programPath = "build/win32/src/app/launcher.exe";
    std::string rawLog;
    std::string peakChildLabel;
    int repetitions = 0;
    bool keepData = false;
};

// Takes this program's own flags out of argv and leaves Google Benchmark's. Returns false on
// an unknown value.
bool ParseOptions(int* argc, char** argv, Options* options) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {  // ends after the last argument
        std::string argument = argv[i];
        auto value = [&](const char* flag) -> const char* {
            size_t length = strlen(flag);
            return argument.compare(0, length, flag) == 0 ? argv[i] + length : NULL;
        };
        if (const char* v = value("--data-dir=")) {
            options->dataDir = v;
        } else if (const char* v = value("--sizes=")) {
            options->sizesMiB.clear();
            for (const char* at = v; *at != '\0';) {  // ends at the list's end
                char* end = NULL;
                unsigned long long size = strtoull(at, &end, 10);
                if (end == at || size == 0 || size > 4000) return false;
                options->sizesMiB.push_back(size);
                at = *end == ',' ? end + 1 : end;
                if (*end != ',' && *end != '\0') return false;
            }
        } else if (const char* v = value("--program=")) {
            options->programPath = v;
        } else if (const char* v = value("--repetitions=")) {
            options->repetitions = atoi(v);
            if (options->repetitions < 1 || options->repetitions > 100) return false;
        } else if (const char* v = value("--raw-log=")) {
            options->rawLog = v;
        } else if (const char* v = value("--peak-rss-child=")) {
            options->peakChildLabel = v;
        } else if (argument == "--keep-data") {
            options->keepData = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return !options->dataDir.empty();
}

std::string LabelOf(uint64_t sizeMiB) {
    return std::to_string(sizeMiB) + "MiB";
}

// Every case of the run, the package table first.
std::vector<BenchCase> AllCases(const Options& options) {
    std::vector<BenchCase> cases = {MakeBenchCase("package", kPackageSize, options.dataDir)};
    for (uint64_t size : options.sizesMiB) {
        cases.push_back(MakeBenchCase(LabelOf(size), size * kMiB, options.dataDir));
    }
    return cases;
}

uint64_t FreeDiskBytes(const std::string& path) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) return 0;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

uint64_t AvailableMemoryBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    while (meminfo >> key) {  // ends at the file's end
        if (key == "MemAvailable:" && meminfo >> kib) return kib * 1024;
        meminfo.ignore(256, '\n');
    }
    return 0;
}

// Prepares the fake once: its defaults (windows directory, module path, free space) and a
// message drain that keeps its call record from growing with the payload.
void SetUpFake(const std::string& dataDir) {
    setenv("TMPDIR", dataDir.c_str(), 1);
    FakeReset();
    FakeCleanUp();
    // Every PeekMessageA appends a line to the record: two per 4 KiB of payload. Dropping them
    // as they come keeps the fake's memory constant; the code under test never sees it.
    g_fake.onPeek = [] { g_fake.calls.clear(); };
}

// Generates the cases' package images, smallest first, dropping those that do not fit in the
// disk or memory left. Returns the cases that are ready.
std::vector<BenchCase> PrepareCases(std::vector<BenchCase> cases) {
    std::vector<BenchCase> ready;
    for (BenchCase& c : cases) {
        // On disk at once: the image (at most the payload), the spool file and the package files.
        uint64_t diskNeed = 3 * c.inflatedSize + kSpareBytes;
        uint64_t diskFree = FreeDiskBytes(c.root.substr(0, c.root.rfind('/')));
        // In memory: the payload twice (held, and uncompress's output) and the compressed copy.
        uint64_t memoryNeed = 3 * c.inflatedSize + kSpareBytes;
        uint64_t memoryFree = AvailableMemoryBytes();
        if (diskFree < diskNeed || memoryFree < memoryNeed) {
            printf(
                "SKIP %s: needs %llu MiB of disk (%llu free) and %llu MiB of memory "
                "(%llu available)\n",
                c.label.c_str(), static_cast<unsigned long long>(diskNeed / kMiB),
                static_cast<unsigned long long>(diskFree / kMiB),
                static_cast<unsigned long long>(memoryNeed / kMiB),
                static_cast<unsigned long long>(memoryFree / kMiB));
            continue;
        }
        if (!PrepareBenchCase(&c)) {
            printf("SKIP %s: its package image could not be written below %s\n", c.label.c_str(),
                   c.root.c_str());
            RemoveBenchCase(c);
            continue;
        }
        printf("prepared %-8s %10llu bytes inflated, %10llu compressed (%.2fx)\n", c.label.c_str(),
               static_cast<unsigned long long>(c.inflatedSize),
               static_cast<unsigned long long>(c.compressedSize),
               static_cast<double>(c.inflatedSize) / c.compressedSize);
        fflush(stdout);
        ready.push_back(c);
    }
    return ready;
}

// Peak resident sets of the smallest and the largest 15-row case, each in its own process.
PeakMemory MeasurePeaks(const std::vector<BenchCase>& cases, const Options& options) {
    PeakMemory peak = {"", "", -1, -1};
    const BenchCase* smallest = NULL;
    const BenchCase* largest = NULL;
    for (const BenchCase& c : cases) {
        if (c.isPackageTable) continue;
        if (smallest == NULL || c.inflatedSize < smallest->inflatedSize) smallest = &c;
        if (largest == NULL || c.inflatedSize > largest->inflatedSize) largest = &c;
    }
    if (smallest == NULL || largest == smallest) return peak;
    peak.smallLabel = smallest->label;
    peak.largeLabel = largest->label;
    for (const BenchCase* c : {smallest, largest}) {
        long kib =
            MeasurePeakInChild({"--data-dir=" + options.dataDir, "--peak-rss-child=" + c->label});
        (c == smallest ? peak.smallKiB : peak.largeKiB) = kib;
    }
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(&argc, argv, &options)) {
        fprintf(stderr,
                "usage: %s --data-dir=DIR [--sizes=1,16,128,512] [--program=FILE] "
                "[--repetitions=N] [--raw-log=FILE] [--keep-data] [benchmark flags]\n",
                argv[0]);
        return 2;
    }
    SetUpFake(options.dataDir);

    if (!options.peakChildLabel.empty()) {
        for (const BenchCase& c : AllCases(options)) {
            if (c.label == options.peakChildLabel) return RunPeakMemoryChild(c);
        }
        for (uint64_t size = 1; size <= 4000; ++size) {  // ends at the largest size accepted
            if (LabelOf(size) == options.peakChildLabel) {
                return RunPeakMemoryChild(
                    MakeBenchCase(LabelOf(size), size * kMiB, options.dataDir));
            }
        }
        return 2;
    }

    std::vector<BenchCase> cases = PrepareCases(AllCases(options));
    SetRepetitions(options.repetitions);
    for (BenchCase& c : cases) RegisterBenchCase(&c);

    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    std::ofstream rawLog;
    if (!options.rawLog.empty()) {
        rawLog.open(options.rawLog);
        if (rawLog) reporter.SetOutputStream(&rawLog);
        if (rawLog) reporter.SetErrorStream(&rawLog);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    PeakMemory peak = MeasurePeaks(cases, options);
    PrintSummary(cases, peak, ReadProgramImageSize(options.programPath), options.programPath);

    if (!options.keepData) {
        for (const BenchCase& c : cases) RemoveBenchCase(c);
    }
    return 0;
}
