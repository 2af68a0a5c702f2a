#include "payload/extract_payload.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "payload/work_dir.h"
#include "support/expected/expected_exit_codes.h"
#include "support/expected/expected_layout.h"
#include "support/expected/expected_texts.h"
#include "support/host/case_names.h"
#include "support/package/package_data.h"
#include "support/win32_fake/disk_snapshot.h"
#include "support/win32_fake/fake_win32.h"
#include "support/win32_fake/program_fixture.h"

namespace {

const std::string kWorkDir = kTestWorkDir;
const std::string kSpool = kTestSpoolPath;

uint32_t TotalSize(const PayloadEntry* files, int count) {
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) total += files[i].size;
    return total;
}

const std::string& InflatedPayload() {  // the inflated payload of the linked table
    static const std::string bytes =
        PackageBytes(TotalSize(kPayloadFiles, kPayloadFileCount), 1222194);
    return bytes;
}

// A row in the middle of either table whose flush a failure case refuses.
const int kFlushedRow = kPayloadFileCount - 6;

// The table's total: the inflated payload, which a run holds twice at its peak (the spool file
// and the package files).
uint32_t TableTotal() {
    return TotalSize(kPayloadFiles, kPayloadFileCount);
}

// The row where a write limit stops the split in the middle of a file.
int LargestRow() {
    return LargestRow(kPayloadFiles, kPayloadFileCount);
}

std::string PackageFile(const std::string& name) {
    return kWorkDir + "\\" + name;
}

// The expected content of row `row` of `files`, cut from `bytes`.
std::string Stretch(const std::string& bytes, const PayloadEntry* files, int row) {
    uint32_t offset = TotalSize(files, row);
    return bytes.substr(offset, files[row].size);
}

// The record of the call that clears the attributes of the file at `path`, read-only above all.
std::string ClearedAttributes(const std::string& path) {
    return "SetFileAttributesA(" + path + ", FILE_ATTRIBUTE_NORMAL)";
}

// What the file at `path` held when the run's clean-up deleted it (keepDeletedFiles); empty when
// it deleted no such file.
std::string Deleted(const std::string& path) {
    auto found = g_fake.deletedFiles.find(path);
    return found == g_fake.deletedFiles.end() ? "" : found->second;
}

bool WasDeleted(const std::string& path) {
    return g_fake.deletedFiles.count(path) != 0;
}

// What the disk held before a run, less what a run's clean-up takes off it: the spool file, every
// package file of the table, and the work directory when nothing else is left in it.
DiskImage WithoutRunFiles(DiskImage disk) {
    disk.erase(kSpool);
    for (int i = 0; i < kPayloadFileCount; ++i) disk.erase(PackageFile(kPayloadFiles[i].name));
    auto inside = disk.upper_bound(kWorkDir + "\\");
    if (inside == disk.end() ||
        inside->first.compare(0, kWorkDir.size() + 1, kWorkDir + "\\") != 0) {
        disk.erase(kWorkDir);
    }
    return disk;
}

std::set<std::string> OpenStreams() {
    std::set<std::string> paths;
    for (const auto& open : g_fake.openStreams) paths.insert(open.second);
    return paths;
}

class ExtractPayloadTest : public ProgramTest {
  protected:
    // The package image of `payload` at the module path.
    void WriteImage(const std::string& payload) {
        WriteHostFile(g_fake.modulePath, PackageImage(payload));
    }

    void ExpectFilesComplete(int firstMissing, const std::string& bytes = InflatedPayload(),
                             const PayloadEntry* files = kPayloadFiles) {
        for (int i = 0; i < firstMissing; ++i) {
            std::string content = ReadHostFile(kWorkDir + "\\" + files[i].name);
            EXPECT_EQ(files[i].size, content.size()) << "row " << i;
            EXPECT_TRUE(Stretch(bytes, files, i) == content) << "row " << i << " differs";
        }
    }

    // Rows 0 to count-1 were written whole before the run's clean-up deleted them.
    void ExpectFilesDeletedWhole(int count) {
        for (int i = 0; i < count; ++i) {
            std::string path = kWorkDir + "\\" + kPayloadFiles[i].name;
            EXPECT_TRUE(WasDeleted(path)) << "row " << i;
            EXPECT_TRUE(Stretch(InflatedPayload(), kPayloadFiles, i) == Deleted(path))
                << "row " << i << " differs";
        }
    }

    void ExpectOneBox(const std::string& text, const std::string& caption, UINT style = MB_OK) {
        ASSERT_EQ(1u, g_fake.boxes.size());
        EXPECT_EQ(text, g_fake.boxes[0].text);
        EXPECT_EQ(caption, g_fake.boxes[0].caption);
        EXPECT_EQ(style, g_fake.boxes[0].style);
        EXPECT_EQ(nullptr, g_fake.boxes[0].owner);
    }
};

TEST_F(ExtractPayloadTest, ExtractsEveryFileInOrderAndDeletesTheSpool) {
    WriteImage(ZlibStream(InflatedPayload()));
    ASSERT_EQ(kExpectedExitSuccess, Code(ExtractPayload()));
    EXPECT_TRUE(g_fake.boxes.empty());
    EXPECT_EQ(kWorkDir, std::string(g_workDir));
    ExpectFilesComplete(kPayloadFileCount);
    EXPECT_FALSE(HostFileExists(kSpool));
    EXPECT_TRUE(OpenStreams().empty());

    std::vector<std::string> expected = {
        "GetModuleFileNameW(NULL, " + std::to_string(kExpectedModulePathCapacity) + ")",
        std::string("_wfopen(") + kTestModulePath + ", rb)",
        "fseek(" + std::to_string(kExpectedPayloadOffset) + ", SEEK_SET)",
        "GetWindowsDirectoryA(1040)",
        "GetDiskFreeSpaceA(c:\\)",
        "CreateDirectoryA(" + kWorkDir + ", NULL)",
        ClearedAttributes(kSpool),
        "fopen(" + kSpool + ", w+b)",
        "inflateInit_",
        "fclose",
        "fflush",  // the spool file's last inflated bytes, before the rewind
        "fseek(0, SEEK_SET)",
    };
    for (int i = 0; i < kPayloadFileCount; ++i) {
        expected.push_back(ClearedAttributes(PackageFile(kPayloadFiles[i].name)));
        expected.push_back("fopen(" + PackageFile(kPayloadFiles[i].name) + ", wb)");
        expected.push_back("fflush");
        expected.push_back("fclose");
    }
    expected.push_back("fclose");
    expected.push_back("DeleteFileA(" + kSpool + ")");
    std::vector<std::string> steps;
    for (const std::string& call : g_fake.calls) {
        // The drains and the clock they go by come as time allows (the inflater's tests).
        if (call.compare(0, 11, "PeekMessage") != 0 && call != "GetTickCount()") {
            steps.push_back(call);
        }
    }
    EXPECT_EQ(expected, steps);
}

struct WorkDirCase {
    const char* name;
    const char* windowsDir;  // null: the query fails
    const char* workDir;
    const char* spool;
};

class WorkDirTest : public ExtractPayloadTest, public ::testing::WithParamInterface<WorkDirCase> {};

TEST_P(WorkDirTest, WorkDirectoryFollowsTheWindowsDirectory) {
    const WorkDirCase& c = GetParam();
    strcpy(g_workDir, "C:\\left\\by\\an\\earlier\\call");
    MakeHostDir("D:\\");
    if (c.windowsDir != nullptr) {
        g_fake.windowsDir = c.windowsDir;
    } else {
        FakeFail("GetWindowsDirectoryA");
    }
    WriteImage(ZlibStream(InflatedPayload()));
    EXPECT_EQ(kExpectedExitSuccess, Code(ExtractPayload()));
    EXPECT_EQ(std::string(c.workDir), g_workDir);
    EXPECT_EQ(1, FakeCallsStartingWith(std::string("CreateDirectoryA(") + c.workDir + ","));
    EXPECT_EQ(1, FakeCallsStartingWith(std::string("fopen(") + c.spool + ", w+b)"));
    std::string firstFile = std::string(c.workDir) + "\\" + kPayloadFiles[0].name;
    EXPECT_EQ(1, FakeCallsStartingWith("fopen(" + firstFile + ", wb)"));
    EXPECT_EQ(1, FakeCallsStartingWith("GetDiskFreeSpaceA(c:\\)"));  // whatever the folder
    EXPECT_EQ(kPayloadFiles[0].size, ReadHostFile(firstFile).size());
}

INSTANTIATE_NAMED_CASES(
    ExtractPayload, WorkDirTest, WorkDirCase,
    ::testing::Values(WorkDirCase{"WindowsFolder", "C:\\WINDOWS", "C:\\WINDOWS\\qobrutmp",
                                  "C:\\WINDOWS\\qobrutmpunz"},
                      WorkDirCase{"DriveRoot", "D:\\", "D:\\qobrutmp", "D:\\qobrutmpunz"},
                      WorkDirCase{"QueryFails", nullptr, "\\qobrutmp", "\\qobrutmpunz"}));

struct DiskSpaceCase {
    const char* name;
    BOOL queryResult;
    DWORD sectorsPerCluster, bytesPerSector, freeClusters;
    bool warns;
};

class DiskSpaceTest : public ExtractPayloadTest,
                      public ::testing::WithParamInterface<DiskSpaceCase> {};

TEST_P(DiskSpaceTest, WarnsOnlyWhenDriveCHasLessRoomThanTwiceThePayload) {
    const DiskSpaceCase& c = GetParam();
    if (!c.queryResult) FakeFail("GetDiskFreeSpaceA");
    g_fake.sectorsPerCluster = c.sectorsPerCluster;
    g_fake.bytesPerSector = c.bytesPerSector;
    g_fake.freeClusters = c.freeClusters;
    int directoriesBeforeBox = -1;
    g_fake.onMessageBox = [&](const FakeMessageBox&) {
        directoriesBeforeBox = FakeCallsStartingWith("CreateDirectoryA");
    };
    WriteImage(ZlibStream(InflatedPayload()));
    EXPECT_EQ(kExpectedExitSuccess,
              Code(ExtractPayload()));  // the warning never stops the extraction
    if (c.warns) {
        ExpectOneBox(kExpectedLowDiskSpaceText, kExpectedWarningCaption, MB_OK | MB_ICONERROR);
        EXPECT_EQ(0, directoriesBeforeBox);  // before the work directory
    } else {
        EXPECT_TRUE(g_fake.boxes.empty());
    }
    ExpectFilesComplete(kPayloadFileCount);
}

INSTANTIATE_NAMED_CASES(
    ExtractPayload, DiskSpaceTest, DiskSpaceCase,
    ::testing::Values(DiskSpaceCase{"ExactlyTheNeed", TRUE, 1, 1, 2 * TableTotal(), false},
                      DiskSpaceCase{"OneByteShort", TRUE, 1, 1, 2 * TableTotal() - 1, true},
                      DiskSpaceCase{"OneByteMore", TRUE, 1, 1, 2 * TableTotal() + 1, false},
                      // Room for the package files, not for the spool file beside them.
                      DiskSpaceCase{"RoomForThePayloadOnce", TRUE, 1, 1, TableTotal(), true},
                      DiskSpaceCase{"OneByteBelowThePayload", TRUE, 1, 1, TableTotal() - 1, true},
                      DiskSpaceCase{"ProductBeyond32Bits", TRUE, 8, 512, 1048776, false},
                      DiskSpaceCase{"NoRoomAtAll", TRUE, 8, 512, 0, true},
                      DiskSpaceCase{"QueryFails", FALSE, 0, 0, 0, false}));

struct FailureCase {
    const char* name;
    std::function<void()> arrange;  // after a sound image has been written
    std::string text;
    std::string caption;
    int exitCode;                 // what the run that ends with this box exits with
    int expectedCompleteFiles;    // the rows before it written whole
    std::function<void()> check;  // what else the run wrote before its clean-up took it off
};

// The caption of the box for a spool file whose bytes the disk refuses.
std::string SpoolWriteCaption() {
    char caption[kPathBufferSize];
    snprintf(caption, sizeof caption, kExpectedSpoolWriteFailedCaptionFormat, kSpool.c_str());
    return caption;
}

// A spool file that the disk refuses after `limit` bytes: the box names it, and nothing is split.
FailureCase SpoolRefusedAfter(const char* name, uint32_t limit) {
    return {name,
            [limit] { g_fake.writeLimits[kSpool] = limit; },
            kExpectedDiskFullText,
            SpoolWriteCaption(),
            kExpectedExitDiskFull,
            0,
            [limit] {
                EXPECT_EQ(limit, Deleted(kSpool).size());
                EXPECT_TRUE(InflatedPayload().substr(0, limit) == Deleted(kSpool));
                EXPECT_EQ(0, FakeCallsStartingWith("fopen(" + kWorkDir + "\\"));
            }};
}

// The payload of the linked table cut 50 bytes into row 1 (of more than 50 bytes in both
// tables), in the package image.
void WriteImageStoppingInRow1() {
    WriteHostFile(
        kTestModulePath,
        PackageImage(ZlibStream(InflatedPayload().substr(0, RowOffset(kPayloadFiles, 1) + 50))));
}

// Failures that come from what the package image or the disk holds. A call that fails outright
// (an open, a seek, a write refused) is the fault walk's to show; the disk these leave is the
// test's own check.
std::vector<FailureCase> FailureCases() {
    const std::string sound = ZlibStream(InflatedPayload());
    return {
        {"NoPayload", [] { WriteHostFile(kTestModulePath, PackageImage("")); },
         kExpectedPayloadCorruptedText, "Error reading file (0:0):", kExpectedExitPayloadShort, 0,
         [] {
             EXPECT_TRUE(WasDeleted(PackageFile(kPayloadFiles[0].name)));
             EXPECT_EQ("", Deleted(PackageFile(kPayloadFiles[0].name)));
             EXPECT_TRUE(WasDeleted(kSpool));
             EXPECT_EQ("", Deleted(kSpool));
         }},
        {"PayloadStopsShort", [] { WriteImageStoppingInRow1(); }, kExpectedPayloadCorruptedText,
         "Error reading file (1:50):", kExpectedExitPayloadShort, 1,
         [] {
             EXPECT_TRUE(InflatedPayload().substr(RowOffset(kPayloadFiles, 1), 50) ==
                         Deleted(PackageFile(kPayloadFiles[1].name)));
             EXPECT_FALSE(WasDeleted(PackageFile(kPayloadFiles[2].name)));  // never written
         }},
        // Leftovers of an earlier run, every one read-only: the clean-up deletes them too.
        {"PayloadStopsShortAmongReadOnlyLeftovers",
         [] {
             WriteImageStoppingInRow1();
             for (int i = 0; i < kPayloadFileCount; ++i) {
                 WriteHostFile(PackageFile(kPayloadFiles[i].name), "left by an earlier run");
                 SetHostReadOnly(PackageFile(kPayloadFiles[i].name));
             }
             WriteHostFile(kSpool, "left by an earlier run");
             SetHostReadOnly(kSpool);
         },
         kExpectedPayloadCorruptedText, "Error reading file (1:50):", kExpectedExitPayloadShort, 1,
         [] {
             EXPECT_EQ("left by an earlier run",
                       Deleted(PackageFile(kPayloadFiles[kPayloadFileCount - 1].name)));
         }},
        // A file the run did not write keeps the work directory, and stays as it was.
        {"ForeignFileKeepsTheWorkDirectory",
         [] {
             WriteHostFile(kTestModulePath, PackageImage(""));
             WriteHostFile(PackageFile("notes.txt"), "the user's");
         },
         kExpectedPayloadCorruptedText, "Error reading file (0:0):", kExpectedExitPayloadShort, 0,
         [] { EXPECT_EQ("the user's", ReadHostFile(PackageFile("notes.txt"))); }},
        // A full disk in the middle of a file. The stream writes its 4096-byte buffer out
        // when the buffer is full, so the disk's refusal shows on the write of a later byte
        // (8192 for both limits): the box names the first byte not on disk.
        {"DiskFullAtABufferEnd",
         [] { g_fake.writeLimits[PackageFile(kPayloadFiles[LargestRow()].name)] = 4096; },
         kExpectedDiskFullText, "Error writing file (" + std::to_string(LargestRow()) + ":4096):",
         kExpectedExitDiskFull, LargestRow(),
         [] {
             EXPECT_TRUE(WasDeleted(kSpool));
             EXPECT_EQ(4096u, Deleted(PackageFile(kPayloadFiles[LargestRow()].name)).size());
         }},
        {"DiskFullInsideABuffer",
         [] { g_fake.writeLimits[PackageFile(kPayloadFiles[LargestRow()].name)] = 5000; },
         kExpectedDiskFullText, "Error writing file (" + std::to_string(LargestRow()) + ":5000):",
         kExpectedExitDiskFull, LargestRow(),
         [] {
             std::string left = Deleted(PackageFile(kPayloadFiles[LargestRow()].name));
             EXPECT_TRUE(Stretch(InflatedPayload(), kPayloadFiles, LargestRow()).substr(0, 5000) ==
                         left)
                 << left.size() << " bytes left";
         }},
        // A disk that takes all but a file's last byte refuses it on the closing flush, like
        // a refused flush: the box names the file and every byte handed to the stream.
        {"DiskFullAtTheLastByte",
         [] {
             g_fake.writeLimits[PackageFile(kPayloadFiles[LargestRow()].name)] =
                 kPayloadFiles[LargestRow()].size - 1;
         },
         kExpectedDiskFullText,
         "Error writing file (" + std::to_string(LargestRow()) + ":" +
             std::to_string(kPayloadFiles[LargestRow()].size) + "):",
         kExpectedExitDiskFull, LargestRow(),
         [] {
             EXPECT_EQ(kPayloadFiles[LargestRow()].size - 1,
                       Deleted(PackageFile(kPayloadFiles[LargestRow()].name)).size());
         }},
        // The disk refuses a file's last bytes only when the stream writes them out: on the
        // flush, or on the close. The box names the file and every byte handed to the stream.
        // The spool file is flushed first, then each row's file once; the flush of row
        // kFlushedRow fails (row 9 of the built-in table, setup.ins).
        {"LastBytesRefusedByTheFlush", [] { FakeFail("fflush", kFlushedRow + 2); },
         kExpectedDiskFullText,
         "Error writing file (" + std::to_string(kFlushedRow) + ":" +
             std::to_string(kPayloadFiles[kFlushedRow].size) + "):",
         kExpectedExitDiskFull, kFlushedRow,
         [] {
             EXPECT_EQ(0, FakeCallsStartingWith("fopen(" +
                                                PackageFile(kPayloadFiles[kFlushedRow + 1].name)));
         }},
        // The close of the last row, after the executable's and every other row's.
        {"LastBytesRefusedByTheClose", [] { FakeFail("fclose", kPayloadFileCount + 1); },
         kExpectedDiskFullText,
         "Error writing file (" + std::to_string(kPayloadFileCount - 1) + ":" +
             std::to_string(kPayloadFiles[kPayloadFileCount - 1].size) + "):",
         kExpectedExitDiskFull, kPayloadFileCount - 1, [] { EXPECT_TRUE(WasDeleted(kSpool)); }},
        // A disk that fills while the payload inflates refuses the spool file's bytes: at its
        // first byte, after its first piece, in its middle, or in its last piece.
        SpoolRefusedAfter("SpoolRefusedAtItsFirstByte", 0),
        SpoolRefusedAfter("SpoolRefusedAt4096", 4096),
        SpoolRefusedAfter("SpoolRefusedInTheMiddle", TableTotal() / 2),
        SpoolRefusedAfter("SpoolRefusedInItsLastPiece", TableTotal() - 1),
        // The spool file's last bytes wait in the stream until the flush before the rewind.
        {"SpoolsLastBytesRefusedByTheFlush", [] { FakeFail("fflush", 1); }, kExpectedDiskFullText,
         SpoolWriteCaption(), kExpectedExitDiskFull, 0,
         [] { EXPECT_EQ(0, FakeCallsStartingWith("fopen(" + kWorkDir + "\\")); }},
        // One piece refused, the next ones taken: the payload would come out short, but the
        // cause is the disk's.
        {"SpoolPieceRefusedOnce", [] { FakeFail("fwrite", 2); }, kExpectedDiskFullText,
         SpoolWriteCaption(), kExpectedExitDiskFull, 0,
         [] { EXPECT_EQ(0, FakeCallsStartingWith("fopen(" + kWorkDir + "\\")); }},
        {"CheckValueDoesNotMatch",
         [sound] {
             std::string bad = sound;
             bad[bad.size() - 1] ^= 0x20;
             WriteHostFile(kTestModulePath, PackageImage(bad));
         },
         kExpectedPayloadCorruptedText, kExpectedPayloadUnverifiedCaption,
         kExpectedExitPayloadUnverified, kPayloadFileCount,
         [] { EXPECT_TRUE(InflatedPayload() == Deleted(kSpool)); }},
        {"CheckValueMissing",
         [sound] {
             WriteHostFile(kTestModulePath, PackageImage(sound.substr(0, sound.size() - 4)));
         },
         kExpectedPayloadCorruptedText, kExpectedPayloadUnverifiedCaption,
         kExpectedExitPayloadUnverified, kPayloadFileCount,
         [] { EXPECT_TRUE(InflatedPayload() == Deleted(kSpool)); }},
    };
}

class FailureTest : public ExtractPayloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, EachFailureShowsOneBoxOnceTheRunsFilesAreOffTheDisk) {
    const FailureCase& c = GetParam();
    WriteImage(ZlibStream(InflatedPayload()));
    c.arrange();
    const DiskImage expected = WithoutRunFiles(SnapshotDisk());
    g_fake.keepDeletedFiles = true;
    DiskImage atBox;
    g_fake.onMessageBox = [&](const FakeMessageBox&) { atBox = SnapshotDisk(); };
    EXPECT_EQ(c.exitCode, Code(ExtractPayload()));
    ExpectOneBox(c.text, c.caption);
    EXPECT_TRUE(OpenStreams().empty());
    // The disk is free again while the box is up, and stays so.
    EXPECT_EQ("", DescribeDiskDifferences(expected, atBox)) << "while the box was up";
    EXPECT_EQ("", DescribeDiskDifferences(expected, SnapshotDisk())) << "after the run";
    ExpectFilesDeletedWhole(c.expectedCompleteFiles);
    c.check();
}

INSTANTIATE_NAMED_CASES(ExtractPayload, FailureTest, FailureCase,
                        ::testing::ValuesIn(FailureCases()));

// A module path of exactly `length` characters: folders of 200 characters below
// C:\Downloads, and a file name that makes up the rest.
std::string ModulePathOfLength(size_t length) {
    std::string path = "C:\\Downloads";
    while (path.size() + 1 + 200 + 1 + 12 <= length) path += "\\" + std::string(200, 'd');
    path += "\\";
    return path + std::string(length - path.size() - 4, 'p') + ".exe";
}

struct ModulePathCase {
    const char* name;
    std::string modulePath;         // in UTF-8; the package image is there unless it is too long
    std::function<void()> arrange;  // a failure planned on top
    int wideOpens;                  // opens tried through the wide path
    bool opens;
};

std::vector<ModulePathCase> ModulePathCases() {
    auto none = [] {};
    return {
        // Folder names no ANSI code page holds all of: Cyrillic, Greek and Chinese letters.
        {"FolderOutsideTheCodePage",
         "C:\\Downloads\\\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0 "
         "\xce\xa6\xce\xac\xce\xba\xce\xb5\xce\xbb\xce\xbf\xcf\x82 "
         "\xe6\x96\x87\xe4\xbb\xb6\xe5\xa4\xb9\\package.exe",
         none, 1, true},
        {"PathOf1040Characters", ModulePathOfLength(1040), none, 1, true},
        // A path cut at the buffer's end names some other file.
        {"PathCutAtTheBuffer", "C:\\" + std::string(kExpectedModulePathCapacity, 'm'), none, 0,
         false},
        {"PathQueryFails", kTestModulePath, [] { FakeFail("GetModuleFileNameW"); }, 0, false},
        {"OpenFails", kTestModulePath, [] { FakeFail("_wfopen"); }, 1, false},
    };
}

class ModulePathTest : public ExtractPayloadTest,
                       public ::testing::WithParamInterface<ModulePathCase> {};

TEST_P(ModulePathTest, ExecutableIsOpenedThroughItsWidePath) {
    const ModulePathCase& c = GetParam();
    g_fake.modulePath = c.modulePath;
    if (c.modulePath.size() < kExpectedModulePathCapacity) {
        WriteImage(ZlibStream(InflatedPayload()));
    }
    c.arrange();
    if (c.opens) {
        EXPECT_EQ(kExpectedExitSuccess, Code(ExtractPayload()));
        EXPECT_TRUE(g_fake.boxes.empty());
        ExpectFilesComplete(kPayloadFileCount);
        EXPECT_EQ(1, FakeCallsStartingWith("_wfopen(" + c.modulePath + ", rb)"));
    } else {
        EXPECT_EQ(kExpectedExitSourceUnreadable, Code(ExtractPayload()));
        ExpectOneBox(kExpectedSourceUnreadableText, kExpectedSourceUnreadableCaption);
        EXPECT_EQ(0, FakeCallsStartingWith("GetWindowsDirectoryA"));  // nothing more done
    }
    EXPECT_EQ(c.wideOpens, FakeCallsStartingWith("_wfopen("));
    EXPECT_EQ(0, FakeCallsStartingWith("fopen(" + c.modulePath.substr(0, 12)));  // nor ANSI ones
}

INSTANTIATE_NAMED_CASES(ExtractPayload, ModulePathTest, ModulePathCase,
                        ::testing::ValuesIn(ModulePathCases()));

// A release of more than 2 GiB: twice its payload no longer fits in 32 bits, and 4 GiB free is
// too little. The image carries no payload, so the run ends with box 6 after the warning.
TEST_F(ExtractPayloadTest, NeedBeyond32BitsStillWarns) {
    PayloadEntry table[2] = {{0x60000000, "SETUP.EXE"}, {0x60000000, "DATA.TAG"}};
    WriteImage("");
    EXPECT_EQ(kExpectedExitPayloadShort, Code(ExtractPayloadFiles(table, 2)));
    ASSERT_EQ(2u, g_fake.boxes.size());
    EXPECT_EQ(kExpectedLowDiskSpaceText, g_fake.boxes[0].text);
    EXPECT_EQ(kExpectedWarningCaption, g_fake.boxes[0].caption);
}

// The text of the box for a work directory that cannot be made, with its path and `cause`.
std::string WorkDirUnmakeableText(const std::string& cause) {
    char text[2 * kPathBufferSize];
    snprintf(text, sizeof text, kExpectedWorkDirUnmakeableFormat, kWorkDir.c_str(), cause.c_str());
    return text;
}

std::string OtherCause(unsigned error) {
    char cause[64];
    snprintf(cause, sizeof cause, kExpectedOtherCauseFormat, error);
    return cause;
}

struct UnmakeableCase {
    const char* name;
    std::function<void()> arrange;  // after a sound image has been written
    std::string cause;
};

std::vector<UnmakeableCase> UnmakeableCases() {
    return {
        // A file holds the name: a plain one, or a read-only one.
        {"NameTakenByAFile", [] { WriteHostFile(kWorkDir, "a file of the user's"); },
         kExpectedNameTakenCause},
        {"NameTakenByAReadOnlyFile",
         [] {
             WriteHostFile(kWorkDir, "a file of the user's");
             SetHostReadOnly(kWorkDir);
         },
         kExpectedNameTakenCause},
        // A standard user where only administrators may write.
        {"AccessDenied", [] { FakeFail("CreateDirectoryA", kEveryCall, ERROR_ACCESS_DENIED); },
         kExpectedAccessDeniedCause},
        {"AnyOtherRefusal", [] { FakeFail("CreateDirectoryA", kEveryCall, ERROR_PATH_NOT_FOUND); },
         OtherCause(ERROR_PATH_NOT_FOUND)},
    };
}

class UnmakeableWorkDirTest : public ExtractPayloadTest,
                              public ::testing::WithParamInterface<UnmakeableCase> {};

TEST_P(UnmakeableWorkDirTest, OneBoxNamesThePathAndTheCauseAndNothingIsWritten) {
    const UnmakeableCase& c = GetParam();
    WriteImage(ZlibStream(InflatedPayload()));
    WriteHostFile(kSpool, "left by an earlier run");
    c.arrange();
    const DiskImage before = SnapshotDisk();
    EXPECT_EQ(kExpectedExitWorkDirUnmakeable, Code(ExtractPayload()));
    ExpectOneBox(WorkDirUnmakeableText(c.cause), kExpectedErrorCaption);
    EXPECT_EQ("", DescribeDiskDifferences(before, SnapshotDisk()));  // the file untouched
    EXPECT_TRUE(OpenStreams().empty());
    EXPECT_EQ(0, FakeCallsStartingWith("fopen"));  // neither the spool file nor a package file
    EXPECT_EQ(0, FakeCallsStartingWith("SetFileAttributesA"));
    EXPECT_EQ(0, FakeCallsStartingWith("DeleteFileA"));
}

INSTANTIATE_NAMED_CASES(ExtractPayload, UnmakeableWorkDirTest, UnmakeableCase,
                        ::testing::ValuesIn(UnmakeableCases()));

struct ReadOnlyCase {
    const char* name;
    int row;  // the package file left read-only; -1: the spool file, kAll: every file
};

const int kAll = -2;

class ReadOnlyLeftoverTest : public ExtractPayloadTest,
                             public ::testing::WithParamInterface<ReadOnlyCase> {};

// Leftovers of an interrupted run, read-only: each is overwritten, and the spool file deleted.
TEST_P(ReadOnlyLeftoverTest, ReadOnlyLeftoverIsOverwrittenAndTheRunInstalls) {
    const int row = GetParam().row;
    std::vector<std::string> leftovers;
    if (row == -1 || row == kAll) leftovers.push_back(kSpool);
    for (int i = 0; i < kPayloadFileCount; ++i) {
        if (row == i || row == kAll) leftovers.push_back(PackageFile(kPayloadFiles[i].name));
    }
    for (const std::string& path : leftovers) {
        WriteHostFile(path, "left by an interrupted run");
        SetHostReadOnly(path);
    }
    WriteImage(ZlibStream(InflatedPayload()));
    EXPECT_EQ(kExpectedExitSuccess, Code(ExtractPayload()));
    EXPECT_TRUE(g_fake.boxes.empty());
    ExpectFilesComplete(kPayloadFileCount);
    EXPECT_FALSE(HostFileExists(kSpool));
    for (int i = 0; i < kPayloadFileCount; ++i) {
        // A read-only package file would hold the installer's lock probe and the clean-up up.
        EXPECT_FALSE(HostFileReadOnly(PackageFile(kPayloadFiles[i].name))) << "row " << i;
    }
}

INSTANTIATE_NAMED_CASES(
    ExtractPayload, ReadOnlyLeftoverTest, ReadOnlyCase,
    ::testing::Values(ReadOnlyCase{"Spool", -1}, ReadOnlyCase{"Row0", 0}, ReadOnlyCase{"Row1", 1},
                      ReadOnlyCase{"Row2", 2}, ReadOnlyCase{"Row3", 3}, ReadOnlyCase{"Row4", 4},
                      ReadOnlyCase{"Row5", 5}, ReadOnlyCase{"Row6", 6}, ReadOnlyCase{"Row7", 7},
                      ReadOnlyCase{"Row8", 8}, ReadOnlyCase{"LastRow", kPayloadFileCount - 1},
                      ReadOnlyCase{"LockFile", LockFileRow(kPayloadFiles, kPayloadFileCount)},
                      ReadOnlyCase{"EveryFile", kAll}));

struct RemovalGuardCase {
    const char* name;
    const char* workDir;  // what g_workDir holds when the clean-up is called
};

class RemovalGuardTest : public ExtractPayloadTest,
                         public ::testing::WithParamInterface<RemovalGuardCase> {};

// Before the work directory's path is formed, g_workDir holds nothing or the Windows directory,
// whose files and spool-like names the clean-up must not touch.
TEST_P(RemovalGuardTest, CleanUpTouchesNothingBeforeTheWorkDirectoryIsFormed) {
    strcpy(g_workDir, GetParam().workDir);
    WriteHostFile(kTestWindowsDir + std::string("\\") + kPayloadFiles[0].name, "Windows' own");
    WriteHostFile(kTestWindowsDir + std::string("unz"), "not the spool");
    const DiskImage before = SnapshotDisk();
    RemoveRunFiles();
    EXPECT_TRUE(g_fake.calls.empty());
    EXPECT_EQ("", DescribeDiskDifferences(before, SnapshotDisk()));
}

INSTANTIATE_NAMED_CASES(ExtractPayload, RemovalGuardTest, RemovalGuardCase,
                        ::testing::Values(RemovalGuardCase{"Empty", ""},
                                          RemovalGuardCase{"WindowsDirectory", kTestWindowsDir},
                                          RemovalGuardCase{"NameWithoutItsBackslash",
                                                           "C:\\WINDOWSqobrutmp"}));

TEST_F(ExtractPayloadTest, CleanUpRemovesTheSpoolThePackageFilesAndTheDirectory) {
    strcpy(g_workDir, kTestWorkDir);
    WritePackageFiles();
    WriteHostFile(kSpool, "spool");
    SetHostReadOnly(kSpool);
    SetHostReadOnly(PackageFile(kPayloadFiles[kPayloadFileCount - 1].name));
    RemoveRunFiles();
    std::vector<std::string> expected = {ClearedAttributes(kSpool), "DeleteFileA(" + kSpool + ")"};
    for (int i = 0; i < kPayloadFileCount; ++i) {
        expected.push_back(ClearedAttributes(PackageFile(kPayloadFiles[i].name)));
        expected.push_back("DeleteFileA(" + PackageFile(kPayloadFiles[i].name) + ")");
    }
    expected.push_back("RemoveDirectoryA(" + kWorkDir + ")");
    EXPECT_EQ(expected, g_fake.calls);
    EXPECT_FALSE(HostFileExists(kSpool));
    EXPECT_FALSE(HostFileExists(kWorkDir));
}

TEST_F(ExtractPayloadTest, WorkDirectoryThatWouldNotFitIsNeverCreatedCut) {
    // 1031 characters, so that "\qobrutmp" and its terminator no longer fit in 1040 bytes.
    g_fake.windowsDir = "C:\\" + std::string(1028, 'w');
    WriteImage(ZlibStream(InflatedPayload()));
    EXPECT_EQ(kExpectedExitSpoolUnopenable, Code(ExtractPayload()));
    ASSERT_EQ(1u, g_fake.boxes.size());
    EXPECT_EQ(0u, g_fake.boxes[0].text.find("Error opening temporary file: C:\\www"));
    EXPECT_GE(1039u, g_fake.boxes[0].text.size());
    EXPECT_EQ(0, FakeCallsStartingWith("CreateDirectoryA"));  // no cut path created
    EXPECT_EQ(0, FakeCallsStartingWith("fopen"));             // no spool file, no package file
}

// A table built for testing: short files, one of them empty, one with the longest name.
const int kTestTableRows = 15;
PayloadEntry g_testTable[kTestTableRows] = {
    {300, "SETUP.EXE"}, {106, "DATA.TAG"}, {0, "EMPTY.DAT"}, {4557, "LANG.DAT"},
    {1, "one.bin"},     {417, "OS.DAT"},   {1270, "a.bmp"},  {30, "SETUP.INI"},
    {49, "SETUP.lid"},  {5, "setup.ins"},  {300, "b.ex_"},   {819, "_ISDEL.EXE"},
    {112, "c.dll"},     {1862, "d.cab"},   {452, "e.cab"},
};

TEST_F(ExtractPayloadTest, EmptyRowIsCreatedWithoutReadingAByte) {
    std::string bytes = PackageBytes(TotalSize(g_testTable, kTestTableRows), 15);
    WriteImage(ZlibStream(bytes));
    ASSERT_EQ(kExpectedExitSuccess, Code(ExtractPayloadFiles(g_testTable, kTestTableRows)));
    EXPECT_TRUE(HostFileExists(PackageFile("EMPTY.DAT")));
    ExpectFilesComplete(kTestTableRows, bytes, g_testTable);
}

TEST_F(ExtractPayloadTest, PackagePathThatWouldNotFitFailsLikeAnUnopenableFile) {
    PayloadEntry table[kTestTableRows];
    memcpy(table, g_testTable, sizeof table);
    memset(table[3].name, 'n', 255);
    table[3].name[255] = '\0';
    g_fake.windowsDir = "C:\\WINDOWS";
    std::string bytes = PackageBytes(TotalSize(table, kTestTableRows), 16);
    WriteImage(ZlibStream(bytes));
    // A Windows folder of 802 characters, eight levels deep: with "\qobrutmp", a backslash and
    // the 255-character name, row 3's path would need 1067 bytes.
    g_fake.windowsDir = "C:";
    for (int level = 0; level < 8; ++level) g_fake.windowsDir += "\\" + std::string(99, 'w');
    MakeHostDir(g_fake.windowsDir);
    EXPECT_EQ(kExpectedExitPackageFileUnopenable, Code(ExtractPayloadFiles(table, kTestTableRows)));
    ExpectOneBox(kExpectedPackageFileUnopenableText, kExpectedErrorCaption);
    EXPECT_EQ(4, FakeCallsStartingWith("fopen(C:\\www"));  // the spool and rows 0 to 2, no cut path
}

TEST_F(ExtractPayloadTest, LeftoversOfAnEarlierRunAreReusedSilently) {
    MakeHostDir(kWorkDir);
    WriteHostFile(PackageFile(kPayloadFiles[0].name), std::string(100000, 'x'));
    WriteHostFile(TestLockFilePath(), "old");
    WriteHostFile(kSpool, std::string(2000000, 'y'));
    WriteImage(ZlibStream(InflatedPayload()));
    EXPECT_EQ(kExpectedExitSuccess, Code(ExtractPayload()));
    EXPECT_TRUE(g_fake.boxes.empty());
    ExpectFilesComplete(kPayloadFileCount);
    EXPECT_FALSE(HostFileExists(kSpool));
}

TEST_F(ExtractPayloadTest, InflatedBytesBeyondTheTableAreIgnored) {
    WriteImage(ZlibStream(InflatedPayload() + std::string(70000, 's')));
    EXPECT_EQ(kExpectedExitSuccess, Code(ExtractPayload()));
    EXPECT_TRUE(g_fake.boxes.empty());
    ExpectFilesComplete(kPayloadFileCount);
    EXPECT_FALSE(HostFileExists(kSpool));  // with the surplus
}

}  // namespace
