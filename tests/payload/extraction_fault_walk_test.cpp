// Every instrumented call of a whole successful extraction made to fail: once, one run per call;
// and every call of a kind failing from its nth on, as a full disk refuses every write once it
// is full, one run per kind and position. Whatever fails, each run must keep the invariants of
// the extraction: one failure box or none; a box ends the run with that box's exit code, which
// starts no installer, and with nothing of the run left on the disk; no box means every package
// file is whole; the box is one that the failing kind of call can bring about.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "extraction_outcome.h"
#include "payload/extract_payload.h"
#include "payload/work_dir.h"
#include "support/expected/expected_exit_codes.h"
#include "support/expected/expected_layout.h"
#include "support/expected/expected_texts.h"
#include "support/host/case_names.h"
#include "support/package/package_data.h"
#include "support/win32_fake/disk_snapshot.h"
#include "support/win32_fake/fake_win32.h"
#include "support/win32_fake/fault_walk.h"

namespace {

const unsigned kMbOk = 0;
const unsigned kMbIconError = 16;

// The walk's table: the linked table's names, each with at most the bytes of the small package
// table's row (an empty row stays empty), so that a walk over every call of a whole run (one read
// and one write per byte) stays short whatever the table.
const std::vector<PayloadEntry>& WalkFiles() {
    static const std::vector<PayloadEntry> rows = [] {
        std::vector<PayloadEntry> table(kPayloadFiles, kPayloadFiles + kPayloadFileCount);
        for (int row = 0; row < kPayloadFileCount; ++row) {
            table[row].size =
                std::min(table[row].size, kSmallPackageFiles[row % kSmallPackageFileCount].size);
        }
        return table;
    }();
    return rows;
}

// The inflated payload of the walk's table and the package image that carries it.
struct WalkPackage {
    std::string inflated;
    std::string image;
    std::vector<uint32_t> offsets;  // first inflated byte of each row
};

WalkPackage MakeWalkPackage() {
    WalkPackage package;
    uint32_t total = 0;
    for (int row = 0; row < kPayloadFileCount; ++row) {
        package.offsets.push_back(total);
        total += WalkFiles()[row].size;
    }
    package.inflated = PackageBytes(total, 0x5EED);
    package.image = PackageImage(ZlibStream(package.inflated));
    return package;
}

// The kinds of call a fault walk fails, and the exit codes of the boxes a failing call of each
// kind may end the run with (kNoBox: none, the run succeeds). The exit code tells the box; the
// box's own words are BoxMatches' to check.
const int kNoBox = 0;
struct FaultKind {
    const char* name;
    std::set<std::string> calls;
    std::set<int> endings;
};

const std::vector<FaultKind>& FaultKinds() {
    static const std::vector<FaultKind> kinds = {
        // The module path cannot be had: box 1. The Windows directory's query or the free-space
        // query fails: the work directory lands at the root, or no warning shows.
        {"queries",
         {"GetModuleFileNameW", "GetWindowsDirectoryA", "GetDiskFreeSpaceA"},
         {kNoBox, kExpectedExitSourceUnreadable}},
        // The executable, the work directory, the spool file or a package file.
        {"creates",
         {"_wfopen", "CreateDirectoryA", "fopen"},
         {kExpectedExitSourceUnreadable, kExpectedExitWorkDirUnmakeable,
          kExpectedExitSpoolUnopenable, kExpectedExitPackageFileUnopenable}},
        {"seeks", {"fseek"}, {kExpectedExitSeekFailed, kExpectedExitSpoolRewindFailed}},
        // The executable's bytes or the spool file's: the payload comes out short.
        {"reads", {"fread", "_fgetc_nolock"}, {kExpectedExitPayloadShort}},
        // A write refused once, that a later write of the same bytes makes good, does no harm.
        {"writes", {"fwrite", "_fputc_nolock"}, {kNoBox, kExpectedExitDiskFull}},
        {"flushes", {"fflush"}, {kExpectedExitDiskFull}},
        // The closes of the executable and of the spool file are not examined.
        {"closes", {"fclose"}, {kNoBox, kExpectedExitDiskFull}},
        // zlib cannot set up: nothing is inflated.
        {"zlib set-up", {"inflateInit_"}, {kExpectedExitPayloadShort}},
        // zlib's state, or its window after the first output, cannot be had: the payload comes
        // out short, or whole but unconfirmed.
        {"allocations", {"zalloc"}, {kExpectedExitPayloadShort, kExpectedExitPayloadUnverified}},
        // Unexamined: a leftover that stays read-only, a spool file that stays, a box or a
        // message drain that fails.
        {"attribute changes", {"SetFileAttributesA"}, {kNoBox}},
        {"deletions", {"DeleteFileA"}, {kNoBox}},
        {"messages", {"PeekMessageA", "MessageBoxA"}, {kNoBox}},
    };
    return kinds;
}

const FaultKind* KindOf(const std::string& call) {
    for (const FaultKind& kind : FaultKinds()) {
        if (kind.calls.count(call) != 0) return &kind;
    }
    return nullptr;
}

// An expected text with its path filled in.
std::string Formatted(const char* format, const std::string& path) {
    char text[2 * kPathBufferSize];
    snprintf(text, sizeof text, format, path.c_str());
    return text;
}

// The text of the box for a work directory that cannot be made, for `cause`.
std::string WorkDirText(const std::string& cause) {
    char text[2 * kPathBufferSize];
    snprintf(text, sizeof text, kExpectedWorkDirUnmakeableFormat, g_workDir, cause.c_str());
    return text;
}

std::string OtherCause(unsigned error) {
    char cause[64];
    snprintf(cause, sizeof cause, kExpectedOtherCauseFormat, error);
    return cause;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// Whether `box` is the box of exit code `code`, in its words; file and byte indexes aside.
bool BoxMatches(int code, const FakeMessageBox& box) {
    const std::string spool = std::string(g_workDir) + "unz";
    std::string caption = box.caption;
    std::string text = box.text;
    bool error = caption == kExpectedErrorCaption;
    switch (code) {
        case kExpectedExitSourceUnreadable:
            return caption == kExpectedSourceUnreadableCaption &&
                   text == kExpectedSourceUnreadableText;
        case kExpectedExitSeekFailed:
            return error && text == kExpectedSeekFailedText;
        case kExpectedExitSpoolUnopenable:
            return error && text == Formatted(kExpectedSpoolUnopenableFormat, spool);
        case kExpectedExitSpoolRewindFailed:
            return error && text == kExpectedSpoolRewindFailedText;
        case kExpectedExitPackageFileUnopenable:
            return error && text == kExpectedPackageFileUnopenableText;
        case kExpectedExitPayloadShort:
            return StartsWith(caption, "Error reading file (") &&
                   text == kExpectedPayloadCorruptedText;
        case kExpectedExitDiskFull:
            return (StartsWith(caption, "Error writing file (") ||
                    caption == Formatted(kExpectedSpoolWriteFailedCaptionFormat, spool)) &&
                   text == kExpectedDiskFullText;
        case kExpectedExitPayloadUnverified:
            return caption == kExpectedPayloadUnverifiedCaption &&
                   text == kExpectedPayloadCorruptedText;
        case kExpectedExitWorkDirUnmakeable:  // the fault's error: 0 once, access denied on
            return error && (text == WorkDirText(kExpectedAccessDeniedCause) ||
                             text == WorkDirText(OtherCause(0)));
    }
    return false;
}

// What the fake's drives hold before a run: the package image in its folder, and the Windows
// directory.
DiskImage DiskBeforeRun(const WalkPackage& package) {
    return {{"C:\\Downloads", kDirectoryEntry},
            {kTestModulePath, package.image},
            {kTestWindowsDir, kDirectoryEntry}};
}

std::string Listed(const std::set<int>& codes) {
    std::string listed;
    for (int code : codes) listed += (listed.empty() ? "" : ", ") + std::to_string(code);
    return "{" + listed + "}";
}

// The invariants every run keeps, whichever call of `kind` failed; one report line per broken
// one, empty when it keeps them all. `lowSpace` asks for the warning.
std::string CheckInvariants(const WalkPackage& package, const FaultKind& kind, bool lowSpace,
                            int result) {
    std::string report;
    auto broken = [&](const std::string& what) { report += "  " + what + "\n"; };

    // The warning: once, first, when the free-space query answered with low figures.
    std::vector<FakeMessageBox> failures;
    int warnings = 0;
    for (const FakeMessageBox& box : g_fake.boxes) {
        bool warning = box.caption == kExpectedWarningCaption;
        if (warning && (!failures.empty() || box.style != (kMbOk | kMbIconError) ||
                        box.text != kExpectedLowDiskSpaceText)) {
            broken("a warning box out of place: " + BoxLine(box.caption, box.text, box.style));
        }
        if (warning) ++warnings;
        if (!warning) failures.push_back(box);
        if (!warning && (box.style != kMbOk || box.owner != NULL)) {
            broken("a failure box with an icon or an owner: " + box.caption);
        }
    }
    bool queried = FakeCallsStartingWith("GetDiskFreeSpaceA") == 1 &&
                   FakeCallsStartingWith("FAULT GetDiskFreeSpaceA") == 0;
    if (warnings != (lowSpace && queried ? 1 : 0)) {
        broken(std::to_string(warnings) + " warnings" + (queried ? "" : " without the query"));
    }

    // One failure box or none, and the exit code says which.
    if (failures.size() > 1) broken(std::to_string(failures.size()) + " failure boxes");
    int ending = failures.empty() ? kNoBox : result;
    if (!failures.empty() && result == kExpectedExitSuccess) {
        broken("a box, and yet the result 0 that starts the installer");
    }
    if (!failures.empty() && !BoxMatches(result, failures[0])) {
        broken("exit code " + std::to_string(result) + " with the box " +
               BoxLine(failures[0].caption, failures[0].text, failures[0].style));
    }
    if (failures.empty() && result != kExpectedExitSuccess) {
        broken("exit code " + std::to_string(result) + " without a box");
    }
    if (kind.endings.count(ending) == 0) {
        broken("ended with " + std::to_string(ending) + ", which a failing call of the kind " +
               kind.name + " does not bring about; allowed: " + Listed(kind.endings));
    }

    if (!g_fake.openStreams.empty()) {
        broken(std::to_string(g_fake.openStreams.size()) + " streams left open");
    }
    FakeCloseOpenStreams();  // as the end of the process would
    DiskImage disk = SnapshotDisk();
    if (!failures.empty()) {  // nothing of the run left
        report += DescribeDiskDifferences(DiskBeforeRun(package), disk);
        return report;
    }
    // Every package file whole in the work directory, wherever it landed (a path without a drive
    // lies on C:); the spool file gone unless its deletion failed, which nothing reports.
    const std::string workDir = (g_workDir[0] == '\\' ? "C:" : "") + std::string(g_workDir);
    for (int row = 0; row < kPayloadFileCount; ++row) {
        std::string path = workDir + "\\" + WalkFiles()[row].name;
        auto found = disk.find(path);
        if (found == disk.end() ||
            found->second != package.inflated.substr(package.offsets[row], WalkFiles()[row].size)) {
            broken(path + " not whole after a run without a box");
        }
    }
    if (disk.count(workDir + "unz") != 0 && FakeCallsStartingWith("FAULT DeleteFileA") == 0) {
        broken("the spool file left after a run without a box");
    }
    return report;
}

// One run over a fresh fake: the package image in place, free space low or ample, and the plan
// `plan` set up (none for the reference run).
template <typename Plan>
int RunExtraction(const WalkPackage& package, bool lowSpace, bool trace, Plan plan) {
    FakeReset();
    WriteHostFile(kTestModulePath, package.image);
    if (lowSpace) g_fake.freeClusters = 0;
    g_fake.traceCalls = trace;
    plan();
    g_workDir[0] = '\0';  // as in a fresh process, where the extraction runs once
    return static_cast<int>(ExtractPayloadFiles(WalkFiles().data(), kPayloadFileCount));
}

// One report line when the last run's faults are not all on calls of `kind`, or there is none.
std::string DescribeFaultsOutsideKind(const FaultKind& kind) {
    int faults = FakeCallsStartingWith("FAULT ");
    int onKind = 0;
    for (const std::string& call : kind.calls) onKind += FakeCallsStartingWith("FAULT " + call);
    if (faults > 0 && faults == onKind) return "";
    return "  expected faults on " + std::string(kind.name) + " only, got " +
           std::to_string(onKind) + " of " + std::to_string(faults) + "\n";
}

enum class WalkMode { kOnce, kFromNthOn };

struct WalkCase {
    const char* name;
    WalkMode mode;
    bool lowSpace;
};

class ExtractionFaultWalk : public ::testing::TestWithParam<WalkCase> {
  protected:
    void TearDown() override {
        FakeCleanUp();
    }
};

TEST_P(ExtractionFaultWalk, EveryFaultKeepsTheExtractionsInvariants) {
    const WalkCase& walk = GetParam();
    const WalkPackage package = MakeWalkPackage();

    // The whole run first: it must succeed, and its trace says where each fault can land.
    int referenceResult = RunExtraction(package, walk.lowSpace, true, [] {});
    const std::vector<std::string> trace = g_fake.callTrace;
    ASSERT_EQ(kExpectedExitSuccess, referenceResult);
    ASSERT_TRUE(g_fake.openStreams.empty());
    ASSERT_EQ(static_cast<size_t>(g_fake.anyCount), trace.size());
    std::map<const FaultKind*, int> callsOfKind;
    for (const std::string& call : trace) {
        const FaultKind* kind = KindOf(call);
        ASSERT_NE(nullptr, kind) << "a call of no kind: " << call;
        ++callsOfKind[kind];
    }
    // zlib's allocations go through the fake, its state's at least: the walk fails them.
    ASSERT_LE(1, callsOfKind[KindOf("zalloc")]);

    // The runs: the nth call of the trace failing once; or every call of a kind from its nth on.
    struct Fault {
        std::string name;
        const FaultKind* kind;
        int nth;
    };
    std::vector<Fault> faults;
    if (walk.mode == WalkMode::kOnce) {
        for (size_t n = 1; n <= trace.size(); ++n) {
            faults.push_back(Fault{trace[n - 1], KindOf(trace[n - 1]), static_cast<int>(n)});
        }
    } else {
        for (const FaultKind& kind : FaultKinds()) {
            for (int n = 1; n <= callsOfKind[&kind]; ++n) {
                faults.push_back(Fault{kind.name, &kind, n});
            }
        }
    }

    int mismatches = 0;
    for (const Fault& fault : faults) {
        if (mismatches >= 10) break;
        std::string runName =
            walk.mode == WalkMode::kOnce
                ? "call " + std::to_string(fault.nth) + " of " + std::to_string(trace.size()) +
                      " failing once: " + fault.name
                : "every call of the kind " + fault.name + " failing, from call " +
                      std::to_string(fault.nth) + " of the kind on";
        ArmWatchdog(10, runName);
        int result = RunExtraction(package, walk.lowSpace, false, [&] {
            if (walk.mode == WalkMode::kOnce) {
                g_fake.failAtAny = fault.nth;
            } else {
                FakeFailFrom(fault.kind->calls, fault.nth, ERROR_ACCESS_DENIED);
            }
        });
        DisarmWatchdog();
        std::string faultsReport = walk.mode == WalkMode::kOnce
                                       ? DescribeStrayFaults(fault.name)
                                       : DescribeFaultsOutsideKind(*fault.kind);
        std::string differences =
            faultsReport + CheckInvariants(package, *fault.kind, walk.lowSpace, result);
        if (!differences.empty()) {
            ADD_FAILURE() << runName << ":\n" << differences;
            ++mismatches;
        }
    }
    printf("[ walked    ] %zu runs\n", faults.size());
}

INSTANTIATE_NAMED_CASES(
    Walks, ExtractionFaultWalk, WalkCase,
    ::testing::Values(WalkCase{"OnceAmpleSpace", WalkMode::kOnce, false},
                      WalkCase{"OnceLowSpaceWarning", WalkMode::kOnce, true},
                      WalkCase{"FromNthOnAmpleSpace", WalkMode::kFromNthOn, false},
                      WalkCase{"FromNthOnLowSpaceWarning", WalkMode::kFromNthOn, true}));

}  // namespace
