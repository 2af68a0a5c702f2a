#include "bench_summary.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "../../src/payload/payload_table.h"
#include "bench_extraction.h"
#include "bench_results.h"

namespace {

const double kInflateTarget = 1.15;    // Inflate into a file over uncompress plus one write
const double kExtractTarget = 1.10;    // ExtractPayload over the sum of its parts
const double kLinearityTarget = 0.10;  // spread of the cost per MiB from 16 to 512 MiB
const long kPeakDifferenceKiB = 512;   // "a few hundred KiB"

const char* Verdict(bool pass) {
    return pass ? "PASS" : "MISS";
}

double MegabytesPerSecond(const BenchCase& benchCase, double seconds) {
    return seconds > 0 ? benchCase.inflatedSize / 1e6 / seconds : 0;
}

double MiB(const BenchCase& benchCase) {
    return benchCase.inflatedSize / 1048576.0;
}

void PrintThroughput(const std::vector<BenchCase>& cases) {
    const char* steps[] = {kStepUncompress, kStepWriteOnce, kStepInflateFile, kStepInflateNull,
                           kStepSpoolWrite, kStepSplit,     kStepExtract,     kStepOnePass};
    printf("\nThroughput, MB/s of inflated payload (MB = 10^6 bytes)\n");
    printf("%-8s %8s %6s %10s %8s %9s %9s %9s %8s %9s %9s\n", "case", "MiB", "ratio", "uncompress",
           "write1", "Infl>file", "Infl>null", "spool4096", "split", "Extract", "one-pass");
    for (const BenchCase& c : cases) {
        printf("%-8s %8.2f %5.2fx", c.label.c_str(), MiB(c),
               c.compressedSize ? static_cast<double>(c.inflatedSize) / c.compressedSize : 0.0);
        int widths[] = {10, 8, 9, 9, 9, 8, 9, 9};
        for (int k = 0; k < 8; ++k) {  // ends after the last step
            double seconds = SecondsOf(c.label, steps[k]);
            if (seconds < 0) {
                printf(" %*s", widths[k], "-");
            } else {
                printf(" %*.1f", widths[k], MegabytesPerSecond(c, seconds));
            }
        }
        printf("\n");
    }
}

void PrintInflateTarget(const std::vector<BenchCase>& cases) {
    printf("\nTarget: Inflate into a file <= %.2f x (uncompress into memory + one write of it)\n",
           kInflateTarget);
    printf("%-8s %12s %12s %12s %12s %7s %s\n", "case", "Inflate ms", "uncompr. ms", "write ms",
           "baseline ms", "ratio", "verdict");
    for (const BenchCase& c : cases) {
        double inflate = SecondsOf(c.label, kStepInflateFile);
        double unc = SecondsOf(c.label, kStepUncompress);
        double write = SecondsOf(c.label, kStepWriteOnce);
        if (inflate < 0 || unc < 0 || write < 0) continue;
        double ratio = inflate / (unc + write);
        printf("%-8s %12.2f %12.2f %12.2f %12.2f %7.3f %s\n", c.label.c_str(), inflate * 1e3,
               unc * 1e3, write * 1e3, (unc + write) * 1e3, ratio,
               Verdict(ratio <= kInflateTarget));
    }
}

// Inflate into a file, taken apart: zlib working in 4096-byte pieces, the two message drains
// per piece, the 4096-byte reads of the source and the 4096-byte writes of the spool file.
void PrintInflateBreakdown(const std::vector<BenchCase>& cases) {
    printf("\nWhere Inflate into a file spends its time (each part alone, ms; share of the sum)\n");
    printf("%-8s %16s %16s %16s %16s %9s %10s %s\n", "case", "zlib 4096 pieces", "drains",
           "source reads", "spool writes", "sum", "Inflate", "Inflate/sum");
    for (const BenchCase& c : cases) {
        double parts[] = {SecondsOf(c.label, kStepZlibPieces), SecondsOf(c.label, kStepDrain),
                          SecondsOf(c.label, kStepSourceRead), SecondsOf(c.label, kStepSpoolWrite)};
        double inflate = SecondsOf(c.label, kStepInflateFile);
        double sum = 0;
        bool complete = inflate > 0;
        for (double part : parts) {
            complete = complete && part >= 0;
            sum += part;
        }
        if (!complete) continue;
        printf("%-8s", c.label.c_str());
        for (double part : parts) printf(" %9.2f (%3.0f%%)", part * 1e3, 100 * part / sum);
        printf(" %9.2f %10.2f %6.3f\n", sum * 1e3, inflate * 1e3, inflate / sum);
    }
}

void PrintExtractTarget(const std::vector<BenchCase>& cases) {
    printf(
        "\nTarget: ExtractPayload <= %.2f x (inflation + spool write + per-byte split, "
        "each alone)\n",
        kExtractTarget);
    printf("%-8s %10s %10s %10s %10s %10s %7s %-7s %-16s %9s\n", "case", "inflate ms", "spool ms",
           "split ms", "sum ms", "Extract ms", "ratio", "verdict", "shares i/s/split", "x 1-pass");
    for (const BenchCase& c : cases) {
        double inflate = SecondsOf(c.label, kStepInflateNull);
        double spool = SecondsOf(c.label, kStepSpoolWrite);
        double split = SecondsOf(c.label, kStepSplit);
        double extract = SecondsOf(c.label, kStepExtract);
        double onePass = SecondsOf(c.label, kStepOnePass);
        if (inflate < 0 || spool < 0 || split < 0 || extract < 0) continue;
        double sum = inflate + spool + split;
        double ratio = extract / sum;
        char shares[32];
        snprintf(shares, sizeof shares, "%.0f/%.0f/%.0f %%", 100 * inflate / sum, 100 * spool / sum,
                 100 * split / sum);
        printf("%-8s %10.2f %10.2f %10.2f %10.2f %10.2f %7.3f %-7s %-16s %9.1f\n", c.label.c_str(),
               inflate * 1e3, spool * 1e3, split * 1e3, sum * 1e3, extract * 1e3, ratio,
               Verdict(ratio <= kExtractTarget), shares, onePass > 0 ? extract / onePass : 0.0);
    }
}

void PrintLinearity(const std::vector<BenchCase>& cases) {
    printf("\nTarget: cost per MiB the same within %.0f %% from 16 to 512 MiB (ms per MiB)\n",
           kLinearityTarget * 100);
    std::vector<const BenchCase*> large;
    for (const BenchCase& c : cases) {
        if (!c.isPackageTable && MiB(c) >= 15.9) large.push_back(&c);
    }
    printf("%-20s", "step");
    for (const BenchCase* c : large) printf(" %9s", c->label.c_str());
    printf(" %8s %s\n", "spread", "verdict");
    for (const char* step : {kStepExtract, kStepInflateFile, kStepSplit, kStepUncompress}) {
        printf("%-20s", step);
        double least = 0, most = 0;
        int measured = 0;
        for (const BenchCase* c : large) {
            double seconds = SecondsOf(c->label, step);
            if (seconds < 0) {
                printf(" %9s", "-");
                continue;
            }
            double perMiB = seconds * 1e3 / MiB(*c);
            least = measured == 0 ? perMiB : std::min(least, perMiB);
            most = measured == 0 ? perMiB : std::max(most, perMiB);
            ++measured;
            printf(" %9.3f", perMiB);
        }
        bool judged = step == kStepExtract || step == kStepInflateFile;
        if (measured >= 2) {
            double spread = most / least - 1;
            printf(" %7.1f%% %s\n", spread * 100,
                   judged ? Verdict(spread <= kLinearityTarget) : "(baseline)");
        } else {
            printf(" %8s %s\n", "-", "not enough sizes");
        }
    }
}

}  // namespace

void PrintSummary(const std::vector<BenchCase>& cases, const PeakMemory& peak,
                  const ProgramImageSize& image, const std::string& imagePath) {
    printf("\n==== Extraction benchmark summary (host, Release, %ld cores online) ====\n",
           sysconf(_SC_NPROCESSORS_ONLN));
    printf(
        "Times are process CPU time (user + system) per run, the quickest of the repetitions;\n"
        "the wall-clock times are in the per-run figures.\n");
    PrintThroughput(cases);
    PrintInflateTarget(cases);
    PrintInflateBreakdown(cases);
    PrintExtractTarget(cases);
    PrintLinearity(cases);

    printf("\nPeak resident set (VmHWM) of one ExtractPayload run, each in a fresh process\n");
    if (peak.smallLabel.empty()) {
        printf("  not measured: it needs two sizes of 15-row tables (--sizes)\n");
    } else if (peak.smallKiB < 0 || peak.largeKiB < 0) {
        printf("  not measured (%s: %ld KiB, %s: %ld KiB)\n", peak.smallLabel.c_str(),
               peak.smallKiB, peak.largeLabel.c_str(), peak.largeKiB);
    } else {
        long difference = peak.largeKiB - peak.smallKiB;
        printf("  %s: %ld KiB   %s: %ld KiB   difference %+ld KiB (target <= %ld KiB) %s\n",
               peak.smallLabel.c_str(), peak.smallKiB, peak.largeLabel.c_str(), peak.largeKiB,
               difference, kPeakDifferenceKiB,
               Verdict(difference <= kPeakDifferenceKiB && -difference <= kPeakDifferenceKiB));
    }

    printf("\nProgram image %s\n", imagePath.c_str());
    if (!image.present) {
        printf("  not built\n");
    } else {
        printf("  %llu bytes (sections end at %llu) of a %u-byte budget: %.1f %% %s\n",
               static_cast<unsigned long long>(image.fileSize),
               static_cast<unsigned long long>(image.sectionsEnd), kPayloadOffset,
               100.0 * image.fileSize / kPayloadOffset,
               Verdict(image.fileSize <= kPayloadOffset && image.sectionsEnd <= kPayloadOffset));
    }
}
