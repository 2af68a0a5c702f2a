// Extraction benchmark: StreamInflater::Inflate and ExtractPayload over the package table and
// over 15-row tables of 1, 16, 128 and 512 MiB, each beside zlib baselines measured in the same
// run, then a summary with the targets' verdicts, the peak resident sets and the launcher
// image's size against its budget.
//
//   launcher_bench --data-dir=DIR [--sizes=1,16,128,512] [--image-size=BYTES]
//                  [Google Benchmark flags: --benchmark_repetitions=3, --benchmark_out=FILE...]
//   launcher_bench --data-dir=DIR --peak-of=MiB   (one extraction of a prepared size, printing
//                                                  its peak resident set; used by the run itself)
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench_case.h"
#include "bench_runs.h"
#include "bench_summary.h"
#include "support/win32_fake/fake_win32.h"

namespace {

const uint64_t kMiB = 1 << 20;
const uint64_t kSpareBytes = 64 * kMiB;  // kept free beyond what a case needs

struct Options {
    std::string dataDir;
    std::vector<uint64_t> sizesMiB = {1, 16, 128, 512};
    uint64_t imageSize = 0;
    uint64_t peakOfMiB = 0;  // the child mode of PeakOfExtraction when set
};

// The value of `argument` when it is `flag` followed by "=", else null.
const char* FlagValue(const char* argument, const char* flag) {
    size_t length = strlen(flag);
    return strncmp(argument, flag, length) == 0 && argument[length] == '=' ? argument + length + 1
                                                                           : NULL;
}

// Reads a list such as "1,16,128" of sizes from 1 to 4000 MiB. Returns false on anything else.
bool ParseSizes(const char* list, std::vector<uint64_t>* sizes) {
    sizes->clear();
    for (const char* at = list;; at++) {  // `at` steps over each comma
        char* end = NULL;
        unsigned long long size = strtoull(at, &end, 10);
        if (end == at || size == 0 || size > 4000 || (*end != ',' && *end != '\0')) return false;
        sizes->push_back(size);
        if (*end == '\0') return true;
        at = end;
    }
}

// Reads this program's own flags from what Google Benchmark left in argv. Returns false on an
// unknown argument, a bad value or a missing --data-dir.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const char* value = NULL;
        if ((value = FlagValue(argv[i], "--data-dir")) != NULL) {
            options->dataDir = value;
        } else if ((value = FlagValue(argv[i], "--sizes")) != NULL) {
            if (!ParseSizes(value, &options->sizesMiB)) return false;
        } else if ((value = FlagValue(argv[i], "--image-size")) != NULL) {
            options->imageSize = strtoull(value, NULL, 10);
        } else if ((value = FlagValue(argv[i], "--peak-of")) != NULL) {
            options->peakOfMiB = strtoull(value, NULL, 10);
        } else {
            return false;
        }
    }
    return !options->dataDir.empty();
}

// Bytes free for an unprivileged writer on the file system of `path`; 0 when unknown.
uint64_t FreeDiskBytes(const std::string& path) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) return 0;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// The kernel's estimate of the memory available without swapping; 0 when unknown.
uint64_t AvailableMemoryBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    while (meminfo >> key) {
        if (key == "MemAvailable:" && meminfo >> kib) return kib * 1024;
        meminfo.ignore(256, '\n');
    }
    return 0;
}

// Writes the package images of the package table and of each size, smallest first, leaving out
// those that do not fit in the disk or memory left. Returns the cases that are ready.
std::vector<BenchCase> PrepareCases(const Options& options) {
    std::vector<BenchCase> ready;
    std::vector<uint64_t> sizes = {0};  // 0: the package table
    sizes.insert(sizes.end(), options.sizesMiB.begin(), options.sizesMiB.end());
    for (uint64_t size : sizes) {
        BenchCase c = MakeBenchCase(size, options.dataDir);
        // At once on disk: the image, the spool file and the package files; in memory: the
        // payload held, uncompress's output and the compressed stream. The compressed stream
        // is about half the payload, so three payloads cover either.
        uint64_t need = 3 * c.inflatedSize + kSpareBytes;
        uint64_t disk = FreeDiskBytes(options.dataDir), memory = AvailableMemoryBytes();
        if (disk < need || memory < need) {
            printf("SKIP %s: needs %llu MiB of disk (%llu free) and of memory (%llu available)\n",
                   c.label.c_str(), static_cast<unsigned long long>(need / kMiB),
                   static_cast<unsigned long long>(disk / kMiB),
                   static_cast<unsigned long long>(memory / kMiB));
            continue;
        }
        if (!WriteBenchCase(&c)) {
            printf("SKIP %s: its package image could not be written below %s\n", c.label.c_str(),
                   c.root.c_str());
            RemoveBenchCase(c);
            continue;
        }
        printf("prepared %-8s %10llu bytes inflated, %10llu compressed\n", c.label.c_str(),
               static_cast<unsigned long long>(c.inflatedSize),
               static_cast<unsigned long long>(c.compressedSize));
        fflush(stdout);
        ready.push_back(c);
    }
    return ready;
}

// The "VmHWM:" figure of /proc/self/status: this process's peak resident set in KiB, or -1.
long PeakResidentKiB() {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == NULL) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, NULL, 10);
    }
    (void)fclose(status);
    return kib;
}

// Peak resident set in KiB of one whole extraction of `benchCase`, run by this program in a
// fresh process (--peak-of) so that the peaks of different sizes never mix; -1 when the
// extraction fails.
long PeakOfExtraction(const BenchCase& benchCase, const Options& options) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    std::string command = std::string("'") + self + "' '--data-dir=" + options.dataDir +
                          "' --peak-of=" + std::to_string(benchCase.inflatedSize >> 20);
    FILE* child = popen(command.c_str(), "r");
    if (child == NULL) return -1;
    long kib = -1;
    if (fscanf(child, "%ld", &kib) != 1) kib = -1;
    return pclose(child) == 0 ? kib : -1;
}

// Peak resident sets of the smallest and the largest 15-row case.
PeakMemory MeasurePeaks(const std::vector<BenchCase>& cases, const Options& options) {
    PeakMemory peak = {NULL, NULL, -1, -1};
    for (const BenchCase& c : cases) {
        if (c.isPackageTable) continue;
        if (peak.small == NULL || c.inflatedSize < peak.small->inflatedSize) peak.small = &c;
        if (peak.large == NULL || c.inflatedSize > peak.large->inflatedSize) peak.large = &c;
    }
    if (peak.small == peak.large) return {NULL, NULL, -1, -1};
    peak.smallKiB = PeakOfExtraction(*peak.small, options);
    peak.largeKiB = PeakOfExtraction(*peak.large, options);
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        fprintf(stderr,
                "usage: %s --data-dir=DIR [--sizes=1,16,128,512] [--image-size=BYTES] "
                "[Google Benchmark flags]\n",
                argv[0]);
        return 2;
    }
    setenv("TMPDIR", options.dataDir.c_str(), 1);  // the fake's own root goes there too
    FakeReset();
    FakeCleanUp();
    // Every PeekMessageA and every look at the clock appends a line to the fake's record: two
    // looks per 4 KiB of payload. Dropping them as they come keeps the fake's memory constant;
    // the code under test never sees it.
    g_fake.onPeek = [] { g_fake.calls.clear(); };
    g_fake.onTickCount = [] { g_fake.calls.clear(); };

    if (options.peakOfMiB != 0) {
        BenchCase prepared = MakeBenchCase(options.peakOfMiB, options.dataDir);
        UseBenchCase(prepared);
        int result = ExtractBenchCase(prepared);
        printf("%ld\n", PeakResidentKiB());
        RemoveOutputs(prepared, true);
        return result == 1 ? 0 : 1;
    }

    std::vector<BenchCase> cases = PrepareCases(options);
    PeakMemory peak = MeasurePeaks(cases, options);
    for (const BenchCase& c : cases) RegisterBenchCase(&c);
    RunBenchmarks();
    benchmark::Shutdown();
    PrintSummary(cases, peak, options.imageSize);
    for (const BenchCase& c : cases) RemoveBenchCase(c);
    return 0;
}
