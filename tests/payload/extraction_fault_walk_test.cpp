// Every instrumented call of a whole successful extraction, made to fail once, one run per call:
// each run must end as its failing call allows, with the right box, result, disk and streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "extraction_outcome.h"
#include "payload/extract_payload.h"
#include "payload/work_dir.h"
#include "support/host/case_names.h"
#include "support/win32_fake/disk_snapshot.h"
#include "support/expected/expected_exit_codes.h"
#include "support/expected/expected_layout.h"
#include "support/expected/expected_texts.h"
#include "support/win32_fake/fake_win32.h"
#include "support/win32_fake/fault_walk.h"
#include "support/package/package_data.h"

namespace {

// Where the work directory lands when the Windows directory cannot be had.
const char kBareWorkDir[] = "C:\\qobrutmp";
const char kBareSpoolPath[] = "C:\\qobrutmpunz";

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

// Where one call of the reference run stands: its name, its number among the calls of that
// name, and its number among them after the spool file was rewound (0 before).
struct CallPoint {
    std::string name;
    int nth;
    int nthAfterRewind;
};

std::vector<CallPoint> LocateCalls(const std::vector<std::string>& trace) {
    std::vector<CallPoint> points;
    std::map<std::string, int> seen;
    std::map<std::string, int> seenAfterRewind;
    bool rewound = false;
    for (const std::string& name : trace) {
        int nth = ++seen[name];
        points.push_back(CallPoint{name, nth, rewound ? ++seenAfterRewind[name] : 0});
        if (name == "fseek" && nth == 2) rewound = true;
    }
    return points;
}

// Builds what a run may leave behind, starting from what was there before it.
class ExpectedEnding {
  public:
    ExpectedEnding(const WalkPackage& package, bool warned) : m_package(package) {
        m_outcome.result = kNoEndingGiven;
        m_outcome.disk["C:\\Downloads"] = kDirectoryEntry;
        m_outcome.disk[kTestModulePath] = package.image;
        m_outcome.disk[kTestWindowsDir] = kDirectoryEntry;
        if (warned) {
            m_outcome.boxes.push_back(
                BoxLine(kExpectedWarningCaption, kExpectedLowDiskSpaceText, kMbOk | kMbIconError));
        }
    }

    // The failure box that ends the run, and the exit code the run ends with.
    ExpectedEnding& Box(const std::string& caption, const std::string& text, int exitCode) {
        m_outcome.boxes.push_back(BoxLine(caption, text, kMbOk));
        return Returns(exitCode);
    }
    ExpectedEnding& Dir(const std::string& path) {
        m_outcome.disk[path] = kDirectoryEntry;
        return *this;
    }
    ExpectedEnding& File(const std::string& path, const std::string& content) {
        m_outcome.disk[path] = content;
        return *this;
    }
    ExpectedEnding& FullSpool(const std::string& path = kTestSpoolPath) {
        return File(path, m_package.inflated);
    }
    // Rows 0 to count-1 complete in `dir`.
    ExpectedEnding& CompleteFiles(int count, const std::string& dir = kTestWorkDir) {
        for (int i = 0; i < count; ++i) PartFile(i, WalkFiles()[i].size, dir);
        return *this;
    }
    // Row `row` in `dir` with its first `bytes` bytes.
    ExpectedEnding& PartFile(int row, uint32_t bytes, const std::string& dir = kTestWorkDir) {
        return File(dir + "\\" + WalkFiles()[row].name,
                    m_package.inflated.substr(m_package.offsets[row], bytes));
    }
    ExpectedEnding& Open(const std::string& path) {
        m_outcome.openStreams.insert(path);
        return *this;
    }
    ExpectedEnding& Returns(int result) {
        m_outcome.result = result;
        return *this;
    }
    const ExtractionOutcome& Outcome() const {
        return m_outcome;
    }

  private:
    static const int kNoEndingGiven = -1;  // no exit code is negative

    const WalkPackage& m_package;
    ExtractionOutcome m_outcome;
};

// An expected caption with its file and byte index filled in.
std::string Caption(const char* format, int row, int index) {
    char caption[100];
    snprintf(caption, sizeof caption, format, row, index);
    return caption;
}

// An expected text with its path filled in.
std::string Formatted(const char* format, const std::string& path) {
    char text[300];
    snprintf(text, sizeof text, format, path.c_str());
    return text;
}

std::string RowPath(int row) {
    return std::string(kTestWorkDir) + "\\" + WalkFiles()[row].name;
}

// The row and byte index of the split's byte number `byte` (from 0).
void LocateSplitByte(const WalkPackage& package, int byte, int* row, int* index) {
    *row = 0;
    // Ends at the row holding the byte; empty rows hold none.
    while (static_cast<uint32_t>(byte) >= package.offsets[*row] + WalkFiles()[*row].size) ++*row;
    *index = byte - static_cast<int>(package.offsets[*row]);
}

// The one ending allowed when `call` fails (a call without a name: none fails), with `lowSpace`
// asking for the warning. Sets `known` to false for a call this oracle has no answer for.
ExtractionOutcome AllowedEnding(const WalkPackage& package, const CallPoint& call, bool lowSpace,
                                bool* known) {
    *known = true;
    const std::string& name = call.name;
    // The warning shows once the free-space query has answered; the calls before it that end
    // the run come first, and a failed query gives no figures to warn about.
    bool endsBeforeQuery =
        name == "GetModuleFileNameW" || name == "_wfopen" || (name == "fseek" && call.nth == 1);
    bool warned = lowSpace && !endsBeforeQuery && name != "GetDiskFreeSpaceA";
    ExpectedEnding ending(package, warned);
    // A whole run's ending, in `dir` with its spool file gone.
    auto success = [&](const std::string& dir) -> ExpectedEnding& {
        return ending.Returns(kExpectedExitSuccess).Dir(dir).CompleteFiles(kPayloadFileCount, dir);
    };

    if (endsBeforeQuery && name != "fseek") {  // the executable cannot be opened
        ending.Box(kExpectedSourceUnreadableCaption, kExpectedSourceUnreadableText,
                   kExpectedExitSourceUnreadable);
    } else if (name == "fseek" && call.nth == 1) {
        ending.Box(kExpectedErrorCaption, kExpectedSeekFailedText, kExpectedExitSeekFailed)
            .Open(kTestModulePath);
    } else if (name == "GetWindowsDirectoryA") {  // the work directory lands at the root
        success(kBareWorkDir);
    } else if (name.empty() || name == "GetDiskFreeSpaceA" || name == "MessageBoxA" ||
               name == "PeekMessageA" ||
               (name == "fclose" && (call.nth == 1 || call.nth == kPayloadFileCount + 2))) {
        // Unexamined results that change nothing, among them the closes of the executable and
        // of the spool file.
        success(kTestWorkDir);
    } else if (name == "CreateDirectoryA") {  // the spool file lies beside the missing folder
        ending
            .Box(kExpectedErrorCaption, kExpectedPackageFileUnopenableText,
                 kExpectedExitPackageFileUnopenable)
            .FullSpool()
            .Open(kTestSpoolPath);
    } else if (name == "fopen" && call.nth == 1) {
        ending
            .Box(kExpectedErrorCaption, Formatted(kExpectedSpoolUnopenableFormat, kTestSpoolPath),
                 kExpectedExitSpoolUnopenable)
            .Dir(kTestWorkDir)
            .Open(kTestModulePath);
    } else if (name == "inflateInit_" || (name == "fread" && call.nthAfterRewind == 0)) {
        // Nothing inflated: the split misses the very first byte.
        ending
            .Box(Caption(kExpectedReadFailedCaption, 0, 0), kExpectedPayloadCorruptedText,
                 kExpectedExitPayloadShort)
            .Dir(kTestWorkDir)
            .File(kTestSpoolPath, "")
            .PartFile(0, 0)
            .Open(kTestSpoolPath)
            .Open(RowPath(0));
    } else if (name == "fwrite" && call.nthAfterRewind == 0) {
        success(kTestWorkDir);  // the waiting bytes go out with the closing flush
    } else if (name == "fseek" && call.nth == 2) {
        ending
            .Box(kExpectedErrorCaption, kExpectedSpoolRewindFailedText,
                 kExpectedExitSpoolRewindFailed)
            .Dir(kTestWorkDir)
            .FullSpool()
            .Open(kTestSpoolPath);
    } else if (name == "fopen") {
        int row = call.nth - 2;
        ending
            .Box(kExpectedErrorCaption, kExpectedPackageFileUnopenableText,
                 kExpectedExitPackageFileUnopenable)
            .Dir(kTestWorkDir)
            .CompleteFiles(row)
            .FullSpool()
            .Open(kTestSpoolPath);
    } else if (name == "_fgetc_nolock" || name == "_fputc_nolock") {
        // A byte of the split that cannot be read, or that the disk refuses with every byte
        // before it written: the box names the file and that byte.
        int row, index;
        LocateSplitByte(package, call.nthAfterRewind - 1, &row, &index);
        if (name == "_fgetc_nolock") {
            ending.Box(Caption(kExpectedReadFailedCaption, row, index),
                       kExpectedPayloadCorruptedText, kExpectedExitPayloadShort);
        } else {
            ending.Box(Caption(kExpectedWriteFailedCaption, row, index), kExpectedDiskFullText,
                       kExpectedExitDiskFull);
        }
        ending.Dir(kTestWorkDir)
            .CompleteFiles(row)
            .PartFile(row, index)
            .FullSpool()
            .Open(kTestSpoolPath)
            .Open(RowPath(row));
    } else if (name == "fflush" || name == "fclose") {
        // A package file's last bytes refused as the stream writes them out: the box names the
        // file and all its bytes. The fake loses nothing, so the file is whole once closed; a
        // refused flush leaves the file open, a refused close does not.
        int row = name == "fflush" ? call.nth - 1 : call.nth - 2;
        ending
            .Box(Caption(kExpectedWriteFailedCaption, row, WalkFiles()[row].size),
                 kExpectedDiskFullText, kExpectedExitDiskFull)
            .Dir(kTestWorkDir)
            .CompleteFiles(row + 1)
            .FullSpool()
            .Open(kTestSpoolPath);
        if (name == "fflush") ending.Open(RowPath(row));
    } else if (name == "DeleteFileA") {  // the spool file stays, unreported
        success(kTestWorkDir).FullSpool();
    } else {
        *known = false;
    }
    return ending.Outcome();
}

// One run over a fresh fake: the package image in place, free space low or ample, and call
// number `failAt` of any name failing (0: none).
ExtractionOutcome RunExtraction(const WalkPackage& package, bool lowSpace, int failAt, bool trace) {
    FakeReset();
    WriteHostFile(kTestModulePath, package.image);
    if (lowSpace) g_fake.freeClusters = 0;
    g_fake.failAtAny = failAt;
    g_fake.traceCalls = trace;
    g_workDir[0] = '\0';  // as in a fresh process, where the extraction runs once
    ExitCode result = ExtractPayloadFiles(WalkFiles().data(), kPayloadFileCount);
    return CollectOutcome(static_cast<int>(result));
}

struct WalkCase {
    const char* name;
    bool lowSpace;
};

class ExtractionFaultWalk : public ::testing::TestWithParam<WalkCase> {
  protected:
    void TearDown() override {
        FakeCleanUp();
    }
};

TEST_P(ExtractionFaultWalk, EveryCallFailingOnceEndsAsThatFailureAllows) {
    const bool lowSpace = GetParam().lowSpace;
    const WalkPackage package = MakeWalkPackage();

    // The whole run first: it must succeed, and its trace says what each fault lands on.
    bool known = false;
    ExtractionOutcome reference = RunExtraction(package, lowSpace, 0, true);
    const std::vector<std::string> trace = g_fake.callTrace;
    const int callCount = g_fake.anyCount;
    ExtractionOutcome whole = AllowedEnding(package, CallPoint{"", 0, 0}, lowSpace, &known);
    ASSERT_EQ("", DescribeOutcomeDifferences(whole, reference)) << "the run without a fault";
    ASSERT_EQ(static_cast<size_t>(callCount), trace.size());

    // The oracle counts on one read and one write while inflating (the payload fits one
    // piece) and on one byte read and one byte write per byte after the rewind, through the
    // streams' buffers: no library call of the split's own.
    std::vector<CallPoint> points = LocateCalls(trace);
    std::map<std::string, int> before, after;
    for (const CallPoint& point : points) {
        ++(point.nthAfterRewind == 0 ? before : after)[point.name];
    }
    int bytes = static_cast<int>(package.inflated.size());
    ASSERT_EQ(1, before["fread"]);
    ASSERT_EQ(1, before["fwrite"]);
    ASSERT_EQ(bytes, after["_fgetc_nolock"]);
    ASSERT_EQ(bytes, after["_fputc_nolock"]);
    ASSERT_EQ(0, after["fread"]);
    ASSERT_EQ(0, after["fwrite"]);

    int mismatches = 0;
    for (int n = 1; n <= callCount && mismatches < 10; ++n) {  // or after ten mismatches
        const CallPoint& call = points[n - 1];
        std::string runName = "fault " + std::to_string(n) + " of " + std::to_string(callCount) +
                              ": " + call.name + " #" + std::to_string(call.nth);
        ExtractionOutcome allowed = AllowedEnding(package, call, lowSpace, &known);
        if (!known) {
            ADD_FAILURE() << runName << ": no expected ending for a failing " << call.name;
            ++mismatches;
            continue;
        }
        ArmWatchdog(10, runName);
        ExtractionOutcome actual = RunExtraction(package, lowSpace, n, false);
        DisarmWatchdog();

        std::string differences =
            DescribeOutcomeDifferences(allowed, actual) + DescribeStrayFaults(call.name);
        if (!differences.empty()) {
            ADD_FAILURE() << runName << ":\n" << differences;
            ++mismatches;
        }
    }
    printf("[ walked    ] %d fault points\n", callCount);
}

INSTANTIATE_NAMED_CASES(Walks, ExtractionFaultWalk, WalkCase,
                        ::testing::Values(WalkCase{"AmpleSpace", false},
                                          WalkCase{"LowSpaceWarning", true}));

}  // namespace
