#include "payload/extract_payload.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "payload/work_dir.h"
#include "support/expected/expected_layout.h"
#include "support/expected/expected_texts.h"
#include "support/host/case_names.h"
#include "support/package/package_data.h"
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

// The table's total, the extraction's need of disk space.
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
        "fopen(" + kSpool + ", w+b)",
        "inflateInit_",
        "fclose",
        "fseek(0, SEEK_SET)",
    };
    for (int i = 0; i < kPayloadFileCount; ++i) {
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

TEST_P(DiskSpaceTest, WarnsOnlyWhenDriveCHasLessRoomThanThePayload) {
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
    ::testing::Values(DiskSpaceCase{"ExactlyTheNeed", TRUE, 1, 1, TableTotal(), false},
                      DiskSpaceCase{"OneByteShort", TRUE, 1, 1, TableTotal() - 1, true},
                      DiskSpaceCase{"ProductBeyond32Bits", TRUE, 8, 512, 1048776, false},
                      DiskSpaceCase{"NoRoomAtAll", TRUE, 8, 512, 0, true},
                      DiskSpaceCase{"QueryFails", FALSE, 0, 0, 0, false}));

struct FailureCase {
    const char* name;
    std::function<void()> arrange;  // after a sound image has been written
    std::string text;
    std::string caption;
    int exitCode;  // what the run that ends with this box exits with
    std::set<std::string> openAfter;
    int expectedCompleteFiles;    // the rows before it written whole
    std::function<void()> check;  // what else is left on disk
};

// Failures that come from what the package image or the disk holds. A call that fails outright
// (an open, a seek, a write refused) is the fault walk's to show, with the disk it leaves.
std::vector<FailureCase> FailureCases() {
    const std::string sound = ZlibStream(InflatedPayload());
    return {
        {"NoPayload",
         [] { WriteHostFile(kTestModulePath, PackageImage("")); },
         kExpectedPayloadCorruptedText,
         "Error reading file (0:0):",
         kExpectedExitPayloadShort,
         {kSpool, PackageFile(kPayloadFiles[0].name)},
         0,
         [] {
             EXPECT_EQ("", ReadHostFile(PackageFile(kPayloadFiles[0].name)));
             EXPECT_EQ("", ReadHostFile(kSpool));
         }},
        // The payload ends 50 bytes into row 1 (of more than 50 bytes in both tables).
        {"PayloadStopsShort",
         [] {
             WriteHostFile(kTestModulePath, PackageImage(ZlibStream(InflatedPayload().substr(
                                                0, RowOffset(kPayloadFiles, 1) + 50))));
         },
         kExpectedPayloadCorruptedText,
         "Error reading file (1:50):",
         kExpectedExitPayloadShort,
         {kSpool, PackageFile(kPayloadFiles[1].name)},
         1,
         [] {
             EXPECT_TRUE(InflatedPayload().substr(RowOffset(kPayloadFiles, 1), 50) ==
                         ReadHostFile(PackageFile(kPayloadFiles[1].name)));
         }},
        // A full disk in the middle of a file. The stream writes its 4096-byte buffer out
        // when the buffer is full, so the disk's refusal shows on the write of a later byte
        // (8192 for both limits): the box names the first byte not on disk.
        {"DiskFullAtABufferEnd",
         [] { g_fake.writeLimits[PackageFile(kPayloadFiles[LargestRow()].name)] = 4096; },
         kExpectedDiskFullText,
         "Error writing file (" + std::to_string(LargestRow()) + ":4096):",
         kExpectedExitDiskFull,
         {kSpool, PackageFile(kPayloadFiles[LargestRow()].name)},
         LargestRow(),
         [] {
             EXPECT_TRUE(HostFileExists(kSpool));
             EXPECT_EQ(4096u, ReadHostFile(PackageFile(kPayloadFiles[LargestRow()].name)).size());
         }},
        {"DiskFullInsideABuffer",
         [] { g_fake.writeLimits[PackageFile(kPayloadFiles[LargestRow()].name)] = 5000; },
         kExpectedDiskFullText,
         "Error writing file (" + std::to_string(LargestRow()) + ":5000):",
         kExpectedExitDiskFull,
         {kSpool, PackageFile(kPayloadFiles[LargestRow()].name)},
         LargestRow(),
         [] {
             std::string left = ReadHostFile(PackageFile(kPayloadFiles[LargestRow()].name));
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
         kExpectedExitDiskFull,
         {kSpool, PackageFile(kPayloadFiles[LargestRow()].name)},
         LargestRow(),
         [] {
             EXPECT_EQ(kPayloadFiles[LargestRow()].size - 1,
                       ReadHostFile(PackageFile(kPayloadFiles[LargestRow()].name)).size());
         }},
        // The disk refuses a file's last bytes only when the stream writes them out: on the
        // flush, or on the close. The box names the file and every byte handed to the stream.
        // Each row's file is flushed once; the flush of row kFlushedRow fails (row 9 of the
        // built-in table, setup.ins).
        {"LastBytesRefusedByTheFlush",
         [] { FakeFail("fflush", kFlushedRow + 1); },
         kExpectedDiskFullText,
         "Error writing file (" + std::to_string(kFlushedRow) + ":" +
             std::to_string(kPayloadFiles[kFlushedRow].size) + "):",
         kExpectedExitDiskFull,
         {kSpool, PackageFile(kPayloadFiles[kFlushedRow].name)},
         kFlushedRow,
         [] {
             EXPECT_EQ(0, FakeCallsStartingWith("fopen(" +
                                                PackageFile(kPayloadFiles[kFlushedRow + 1].name)));
         }},
        // The close of the last row, after the executable's and every other row's.
        {"LastBytesRefusedByTheClose",
         [] { FakeFail("fclose", kPayloadFileCount + 1); },
         kExpectedDiskFullText,
         "Error writing file (" + std::to_string(kPayloadFileCount - 1) + ":" +
             std::to_string(kPayloadFiles[kPayloadFileCount - 1].size) + "):",
         kExpectedExitDiskFull,
         {kSpool},
         kPayloadFileCount - 1,
         [] { EXPECT_TRUE(HostFileExists(kSpool)); }},
        {"CheckValueDoesNotMatch",
         [sound] {
             std::string bad = sound;
             bad[bad.size() - 1] ^= 0x20;
             WriteHostFile(kTestModulePath, PackageImage(bad));
         },
         kExpectedPayloadCorruptedText,
         kExpectedPayloadUnverifiedCaption,
         kExpectedExitPayloadUnverified,
         {kSpool},
         kPayloadFileCount,
         [] { EXPECT_TRUE(HostFileExists(kSpool)); }},
        {"CheckValueMissing",
         [sound] {
             WriteHostFile(kTestModulePath, PackageImage(sound.substr(0, sound.size() - 4)));
         },
         kExpectedPayloadCorruptedText,
         kExpectedPayloadUnverifiedCaption,
         kExpectedExitPayloadUnverified,
         {kSpool},
         kPayloadFileCount,
         [] { EXPECT_TRUE(HostFileExists(kSpool)); }},
    };
}

class FailureTest : public ExtractPayloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, EachFailureShowsOneBoxAndLeavesWhatWasWritten) {
    const FailureCase& c = GetParam();
    WriteImage(ZlibStream(InflatedPayload()));
    c.arrange();
    EXPECT_EQ(c.exitCode, Code(ExtractPayload()));
    ExpectOneBox(c.text, c.caption);
    EXPECT_EQ(c.openAfter, OpenStreams());
    fflush(NULL);  // what the C runtime does for the streams left open when the program ends
    ExpectFilesComplete(c.expectedCompleteFiles);
    c.check();
    EXPECT_EQ(0, FakeCallsStartingWith("DeleteFileA"));  // nothing undone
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
