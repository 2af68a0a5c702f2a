#include "bench_summary.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "bench_runs.h"
#include "support/expected/expected_layout.h"

namespace {

const double kExtractTarget = 1.10;    // ExtractPayload over the sum of its parts
const double kInflateTarget = 1.15;    // Inflate into a file over uncompress plus one write
const double kLinearityTarget = 0.10;  // spread of the cost per MiB from 16 to 512 MiB
const long kPeakDifferenceKiB = 512;   // "a few hundred KiB"

// The verdict against a target.
const char* Verdict(bool pass) {
    return pass ? "PASS" : "MISS";
}

// The case's inflated payload in MiB.
double MiB(const BenchCase& benchCase) {
    return benchCase.inflatedSize / 1048576.0;
}

// `numerator` over the sum of the steps' times; negative when one of them did not run.
double Ratio(double numerator, const BenchCase& benchCase, std::initializer_list<BenchStep> steps) {
    double sum = 0;
    for (BenchStep step : steps) {
        double seconds = SecondsOf(benchCase, step);
        if (seconds <= 0) return -1;
        sum += seconds;
    }
    return numerator < 0 ? -1 : numerator / sum;
}

// One line: `label`, the figure of every case with `decimals` decimals (a dash where it is
// negative) and, when `target` is above 0, whether every figure shown is at most `target`.
void PrintRow(const char* label, const std::vector<BenchCase>& cases, int decimals,
              const std::function<double(const BenchCase&)>& figure, double target = 0) {
    printf("%-26s", label);
    bool pass = true;
    int measured = 0;
    for (const BenchCase& c : cases) {
        double value = figure(c);
        if (value < 0) {
            printf(" %9s", "-");
            continue;
        }
        printf(" %9.*f", decimals, value);
        pass = pass && value <= target;
        ++measured;
    }
    if (target > 0 && measured > 0) printf("  <= %.2f %s", target, Verdict(pass));
    printf("\n");
}

// How much the cost per MiB of `step` varies over the 15-row cases of 16 MiB and more: the
// dearest over the cheapest, less 1. Negative when fewer than two of them ran.
double Spread(const std::vector<BenchCase>& cases, BenchStep step) {
    double least = 0, most = 0;
    int measured = 0;
    for (const BenchCase& c : cases) {
        double seconds = SecondsOf(c, step);
        if (c.isPackageTable || MiB(c) < 16 || seconds < 0) continue;
        double perMiB = seconds / MiB(c);
        least = measured == 0 ? perMiB : std::min(least, perMiB);
        most = measured == 0 ? perMiB : std::max(most, perMiB);
        ++measured;
    }
    return measured < 2 ? -1 : most / least - 1;
}

// The linearity target for ExtractPayload and Inflate, with the baselines' spreads beside it.
void PrintSpreads(const std::vector<BenchCase>& cases) {
    double extract = Spread(cases, kExtract), inflate = Spread(cases, kInflateFile);
    if (extract < 0 || inflate < 0) {
        printf("\nCost per MiB: not judged, it needs two 15-row sizes of 16 MiB or more\n");
        return;
    }
    printf(
        "\nCost per MiB from 16 to 512 MiB, spread: ExtractPayload %.1f %%, Inflate %.1f %% "
        "(<= %.0f %%) %s\n",
        100 * extract, 100 * inflate, 100 * kLinearityTarget,
        Verdict(extract <= kLinearityTarget && inflate <= kLinearityTarget));
    printf("  baselines: split %.1f %%, uncompress %.1f %%\n", 100 * Spread(cases, kSplit),
           100 * Spread(cases, kUncompress));
}

// The peak memory target: the largest payload may not need more memory than the smallest.
void PrintPeak(const PeakMemory& peak) {
    if (peak.small == NULL) {
        printf("Peak resident set: not measured, it needs two 15-row sizes\n");
    } else if (peak.smallKiB < 0 || peak.largeKiB < 0) {
        printf("Peak resident set: not measured, an extraction failed\n");
    } else {
        long difference = peak.largeKiB - peak.smallKiB;
        printf(
            "Peak resident set of one extraction: %s %ld KiB, %s %ld KiB, %+ld KiB (<= %ld) %s\n",
            peak.small->label.c_str(), peak.smallKiB, peak.large->label.c_str(), peak.largeKiB,
            difference, kPeakDifferenceKiB,
            Verdict(std::max(difference, -difference) <= kPeakDifferenceKiB));
    }
}

}  // namespace

void PrintSummary(const std::vector<BenchCase>& cases, const PeakMemory& peak, uint64_t imageSize) {
    printf("\n==== Extraction benchmark: host Release build, %ld cores ====\n",
           sysconf(_SC_NPROCESSORS_ONLN));
    printf("ms of CPU time (user + system) per run, the quickest of %d; MB = 10^6 bytes\n",
           RepetitionsRun());
    printf("%-26s", "");
    for (const BenchCase& c : cases) printf(" %9s", c.label.c_str());
    printf("\n");
    PrintRow("payload MiB", cases, 2, MiB);
    PrintRow("inflated / compressed", cases, 2, [](const BenchCase& c) {
        return c.compressedSize == 0 ? -1.0
                                     : static_cast<double>(c.inflatedSize) / c.compressedSize;
    });
    for (int step = 0; step < kStepCount; ++step) {
        PrintRow(kStepNames[step], cases, 2, [step](const BenchCase& c) {
            double seconds = SecondsOf(c, static_cast<BenchStep>(step));
            return seconds < 0 ? -1 : seconds * 1e3;
        });
    }
    PrintRow("ExtractPayload MB/s", cases, 1,
             [](const BenchCase& c) { return Ratio(c.inflatedSize / 1e6, c, {kExtract}); });
    PrintRow("split, % of the 3 parts", cases, 0, [](const BenchCase& c) {
        return Ratio(100 * SecondsOf(c, kSplit), c, {kInflateNull, kSpoolWrite, kSplit});
    });
    PrintRow(
        "Extract / its 3 parts", cases, 3,
        [](const BenchCase& c) {
            return Ratio(SecondsOf(c, kExtract), c, {kInflateNull, kSpoolWrite, kSplit});
        },
        kExtractTarget);
    PrintRow(
        "Inflate / (uncompr.+write)", cases, 3,
        [](const BenchCase& c) {
            return Ratio(SecondsOf(c, kInflateFile), c, {kUncompress, kWriteOnce});
        },
        kInflateTarget);
    PrintRow("Inflate / its 4 parts", cases, 3, [](const BenchCase& c) {
        return Ratio(SecondsOf(c, kInflateFile), c,
                     {kZlibPieces, kDrain, kSourceRead, kSpoolWrite});
    });
    PrintRow("Extract / one pass", cases, 1,
             [](const BenchCase& c) { return Ratio(SecondsOf(c, kExtract), c, {kOnePass}); });
    PrintSpreads(cases);
    PrintPeak(peak);
    if (imageSize == 0) {
        printf("Launcher image: not measured (no --image-size)\n");
    } else {
        bool fits = imageSize <= kExpectedPayloadOffset;
        printf("Launcher image: %llu bytes of %u (%llu %s) %s\n",
               static_cast<unsigned long long>(imageSize), kExpectedPayloadOffset,
               static_cast<unsigned long long>(fits ? kExpectedPayloadOffset - imageSize
                                                    : imageSize - kExpectedPayloadOffset),
               fits ? "under" : "over", Verdict(fits));
    }
}
