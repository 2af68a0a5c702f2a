// The packing step through the library call the pack_image tool makes: the layout of a packed
// image, determinism, each refusal (with nothing touched), and output that appears whole or not at
// all.
#include "image/pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "image/check.h"
#include "io/file_system.h"
#include "package_fixture.h"
#include "payload/payload_table.h"
#include "support/expected/expected_layout.h"
#include "support/host/case_names.h"
#include "support/host/dead_run.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"
#include "support/host/tool_output.h"
#include "support/package/package_data.h"
#include "walk_fixture.h"

namespace {

// The record pack writes into `image` at `slot`: the tag, the kind of digest, and the SHA-256 of
// the first kExpectedPayloadOffset bytes with the record's digest as zeros (the fixture's checksum
// and certificate entry are zero already).
void PutExpectedRecord(std::vector<uint8_t>* image, uint32_t slot) {
    // The tag and the kind go in before hashing, so the digest covers them as well.
    std::copy(kExpectedRecordTag, kExpectedRecordTag + 8, image->begin() + slot);
    Put32(image, slot + 8, kExpectedRecordDigestKind);
    // The digest must run exactly to the end of the record; another length would leave bytes unset
    // or write past the slot.
    ASSERT_EQ(SHA256_DIGEST_SIZE, kExpectedRecordBytes - kExpectedRecordDigestAt);
    struct sha256_ctx context;
    sha256_init(&context);
    // The image must already be padded to kExpectedPayloadOffset, since this reads that many
    // bytes. The digest's own place still holds zeros here because it is filled in only by the
    // next step.
    sha256_update(&context, kExpectedPayloadOffset, image->data());
    sha256_digest(&context, SHA256_DIGEST_SIZE, image->data() + slot + kExpectedRecordDigestAt);
}

TEST_F(PackFixture, ImageIsTheProgramPaddedToThePayloadWithItsRecordThenTheDeflatedFiles) {
    std::vector<uint8_t> image = PackGood();
    std::vector<uint8_t> program = BuildFixtureImage(CarryingBuiltInTable());
    std::vector<uint8_t> expected = program;
    expected.resize(kExpectedPayloadOffset, 0);
    PutExpectedRecord(&expected, FixtureRecordOffset(CarryingBuiltInTable()));
    ASSERT_GT(image.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()))
        << "expected the program with its record and zero padding";
    EXPECT_EQ(image[kExpectedPayloadOffset], 0x78);
    EXPECT_EQ(image[kExpectedPayloadOffset + 1], 0x9C);
    // The payload is one zlib stream of the files in table order, to the last byte of the file,
    // about as small as compress2's of the whole content at once.
    const std::string content = PackageContent();
    std::string inflated(content.size() + 1, '\0');
    uLongf inflatedSize = static_cast<uLongf>(inflated.size());
    uLong payloadSize = static_cast<uLong>(image.size() - kExpectedPayloadOffset);
    const uLong packed = payloadSize;
    ASSERT_EQ(Z_OK, uncompress2(reinterpret_cast<Bytef*>(&inflated[0]), &inflatedSize,
                                image.data() + kExpectedPayloadOffset, &payloadSize));
    EXPECT_EQ(packed, payloadSize) << "expected the stream to end at the end of the image";
    inflated.resize(inflatedSize);
    EXPECT_TRUE(content == inflated) << "expected the files in table order";
    EXPECT_LE(static_cast<double>(packed), 1.005 * static_cast<double>(ZlibStream(content).size()));
}

TEST_F(PackFixture, SameInputsGiveTheSameBytes) {
    std::vector<uint8_t> first = PackGood();
    // A second copy of the inputs elsewhere, packed to another name.
    TempFolder other;
    std::string error;
    ASSERT_TRUE(WritePackageFolder(other / "pkg", &error)) << error;
    WriteFileBytes(other / "p.exe", BuildFixtureImage(CarryingBuiltInTable()));
    ASSERT_TRUE(
        PackPackage(other / "p.exe", other / "pkg", other / "second.exe", ToolPartials(), &error))
        << error;
    EXPECT_TRUE(first == ReadFileBytes(other / "second.exe"))
        << "expected byte-identical images from the same inputs";
}

// The number of threads changes nothing in the image: one, two, more than the fixture has
// blocks, and the default of one per core.
TEST_F(PackFixture, EveryNumberOfThreadsGivesTheSameBytes) {
    const std::vector<uint8_t> byDefault = PackGood();
    for (int jobs : {1, 2, 15}) {
        std::string error;
        const std::string out = m_out + "/jobs-" + std::to_string(jobs) + ".exe";
        ASSERT_TRUE(PackPackage(m_program, m_package, out, ToolPartials(), &error, nullptr, "",
                                nullptr, nullptr, jobs))
            << error;
        EXPECT_TRUE(byDefault == ReadFileBytes(out)) << jobs << " threads give other bytes";
    }
}

TEST_F(PackFixture, AProgramOfExactlyTheBudgetFitsWithoutPadding) {
    FixtureImageOptions options = CarryingBuiltInTable();
    // The headers, the first section and the table's section (its rows, rounded up to 0x200).
    uint32_t tableRawSize =
        (kTableRowsOffset + kTableRowBytes * kPayloadFileCount + kRecordBytes + 0x1ff) / 0x200 *
        0x200;
    // The first section takes what is left, so that 0x200 of headers, this section and the table's
    // section add up to kExpectedPayloadOffset exactly. The rounding above turns 0x201 bytes into
    // 0x400 and leaves 0x200 as it is.
    options.sectionRawSize = kExpectedPayloadOffset - 0x200 - tableRawSize;
    // Replaces the program that SetUp wrote, which is the one PackGood packs.
    WriteFileBytes(m_program, BuildFixtureImage(options));
    std::vector<uint8_t> image = PackGood();
    // Stops the test before the next line could index past the end of a short image.
    ASSERT_GT(image.size(), kExpectedPayloadOffset + 2u);
    // The stream starts right where the program ends. Together with the row ProgramOverTheBudget,
    // one byte larger, this fixes both sides of the limit.
    EXPECT_EQ(image[kExpectedPayloadOffset], 0x78);
    EXPECT_TRUE(CheckImageFile(Image(), "").ok());
}

// `text` with every "FOLDER/" taken out, so that messages read as paths relative to FOLDER.
std::string WithoutFolder(std::string text, const std::string& folder) {
    // The slash belongs to the prefix, so "/tmp/a/pkg/x" becomes "pkg/x" for the folder "/tmp/a",
    // while a mention of the bare folder stays.
    std::string prefix = folder + "/";
    // The search resumes at `at` itself, not after it, because the erase has moved the following
    // text there.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        text.erase(at, prefix.size());
    }
    return text;
}

// One refusal: how to spoil the inputs or choose the output, and a part of the one line the
// refusal must give, with the fixture's folder written as "" (paths relative to it). Each is
// packed twice: for the built-in table given as a table file "T", and for the table the program
// image carries; a folder that does not match the table refuses differently then.
struct RefusalCase {
    const char* name;
    // Called once per case, before the first pack. The three paths come in as the fixture's own; a
    // row either changes the files behind them or points a path elsewhere.
    std::function<void(const TempFolder& temp, std::string* program, std::string* package,
                       std::string* out)>
        spoil;
    // Looked for anywhere in the message, so a row may stop early, as
    // OutputIsTheProgramSpelledOtherwise does before "; packing would overwrite it".
    std::string expectedMessage;           // with the table file given
    // Left empty, it makes expectedMessage hold for both ways of packing.
    std::string carriedTableMessage = "";  // for the carried table, when it differs
};

const RefusalCase kRefusals[] = {
    {"ProgramOverTheBudget",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         // A sound image with zeros appended, so that its size is at fault and not its format.
         std::vector<uint8_t> bytes = BuildFixtureImage(CarryingBuiltInTable());
         bytes.resize(kExpectedPayloadOffset + 1, 0);
         WriteFileBytes(*program, bytes);
     },
     "program.exe: size: expected at most " + std::to_string(kExpectedPayloadOffset) +
         " bytes (where the payload starts), got " + std::to_string(kExpectedPayloadOffset + 1)},
    {"ProgramNotAnExecutable",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         WriteFileBytes(*program, std::vector<uint8_t>(300, 'x'));
     },
     "program.exe: not a PE32 i386 program image: no MZ signature"},
    {"ProgramForX64",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         FixtureImageOptions options = CarryingBuiltInTable();
         options.machine = 0x8664;
         WriteFileBytes(*program, BuildFixtureImage(options));
     },
     "program.exe: machine: expected 0x14c (i386), got 0x8664 (x64)"},
    {"ProgramPe32Plus",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         std::vector<uint8_t> bytes = BuildFixtureImage(CarryingBuiltInTable());
         // In the fixture the PE header is at 0x40; its 4-byte signature and the 20-byte file
         // header put the optional header's magic at 0x58. The machine stays i386, so that check
         // does not refuse first.
         Put16(&bytes, 0x58, 0x20b);
         WriteFileBytes(*program, bytes);
     },
     "program.exe: optional header magic: expected 0x10b (PE32), got 0x20b"},
    {"ProgramMissing",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         *program += ".gone";
     },
     "program.exe.gone: cannot open: No such file or directory"},
    {"ProgramIsANamedPipe",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         // mkfifo fails on a name that exists, so the program goes first. A plain open of a pipe
         // for reading waits for a writer, so a tool that did not look at the file's type could
         // hang here.
         unlink(program->c_str());
         mkfifo(program->c_str(), 0644);
     },
     "program.exe: expected a regular file, got something else"},
    {"ProgramIsADevice",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         *program = "/dev/zero";
     },
     "/dev/zero: expected a regular file, got something else"},
    {"PackageFolderMissing",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         *package += "-gone";
     },
     "pkg-gone: cannot open the package folder"},
    {"PackageFileMissing",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         // Without a table file the program's table is held against one made from the folder. With
         // SETUP.lid gone, setup.ins takes row 8 there, which is why the second message names a
         // file that nobody touched.
         unlink((*package + "/SETUP.lid").c_str());
     },
     "pkg/SETUP.lid: missing: expected a package file of 49 bytes",
     "program.exe: the program image carries another package table: row 8 is SETUP.lid of 49 "
     "bytes, the folder's table has setup.ins of 56488 bytes; build it with TABLE=<table file> "
     "(pack_image table --from pkg writes one)"},
    {"PackageFileInOtherLetterCase",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         // The bytes and the size of 30 stay the same, so the name alone makes the row differ.
         rename((*package + "/SETUP.INI").c_str(), (*package + "/setup.ini").c_str());
     },
     "pkg/SETUP.INI: missing: expected a package file of 30 bytes (the folder has \"setup.ini\"; "
     "names are case-sensitive)",
     "program.exe: the program image carries another package table: row 7 is SETUP.INI of 30 "
     "bytes, the folder's table has setup.ini of 30 bytes"},
    {"PackageFileOneByteLong",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         // File 5 of the table is OS.DAT, here its usual 417 bytes and one more.
         WriteFileBytes(*package + "/OS.DAT", Bytes(PackageFileContent(kPayloadFiles, 5) + "x"));
     },
     "pkg/OS.DAT: size: expected 417 bytes, got 418",
     "program.exe: the program image carries another package table: row 5 is OS.DAT of 417 "
     "bytes, the folder's table has OS.DAT of 418 bytes"},
    {"PackageFileEmpty",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         // An empty file counts as present with size 0, not as missing.
         WriteFileBytes(*package + "/_user1.cab", {});
     },
     "pkg/_user1.cab: size: expected 45288 bytes, got 0",
     "program.exe: the program image carries another package table: row 14 is _user1.cab of "
     "45288 bytes, the folder's table has _user1.cab of 0 bytes"},
    {"PackageFileIsANamedPipe",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         // With no second message in this row, the same line is required when the table comes from
         // the program image: something that is not a regular file is named as such and not as a
         // different table.
         unlink((*package + "/LANG.DAT").c_str());
         mkfifo((*package + "/LANG.DAT").c_str(), 0644);
     },
     "pkg/LANG.DAT: expected a package file of 4557 bytes, got something other than a regular "
     "file"},
    {"PackageFileIsAFolder",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         unlink((*package + "/_ISDEL.EXE").c_str());
         mkdir((*package + "/_ISDEL.EXE").c_str(), 0755);
     },
     "pkg/_ISDEL.EXE: expected a package file of 8192 bytes, got a directory"},
    {"ExtraFileInTheFolder",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         // Rows count from 0, so the 15 files are rows 0 to 14 and the extra one is the first row
         // the carried table lacks.
         WriteFileBytes(*package + "/notes.txt", {'n'});
     },
     "pkg/notes.txt: extra file: expected only the 15 files of the package table",
     "program.exe: the program image carries another package table: it has no row 15, the "
     "folder's table has notes.txt of 1 byte"},
    {"ProgramCarriesNoTable",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         // The default options leave the table's section out.
         WriteFileBytes(*program, BuildFixtureImage());
     },
     "program.exe: the program image carries no package table (no section .pkgtab)"},
    {"ProgramHasNoRoomForTheRecord",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         FixtureImageOptions options = CarryingBuiltInTable();
         // The 15 rows are present and right; just the space for the record behind them is left
         // out.
         options.recordSlot = false;
         WriteFileBytes(*program, BuildFixtureImage(options));
     },
     "program.exe: package table (section .pkgtab): no room for the program image record after "
     "its 15 rows; pack with a launcher that make win32 or make image TABLE=... builds, whose "
     "table section holds the record's slot"},
    // A launcher of another release: every file would be split at the wrong byte.
    {"ProgramCarriesAnotherTable",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         FixtureImageOptions options = CarryingBuiltInTable();
         // Row 2 becomes 53369 bytes longer than the real file (601234 - 547865), so row 3 and
         // those after it would start that much too late in the inflated bytes.
         options.carriedTable[2].size = 601234;
         WriteFileBytes(*program, BuildFixtureImage(options));
     },
     "program.exe: the program image carries another package table: row 2 is data1.cab of "
     "601234 bytes, T has data1.cab of 547865 bytes; build it with TABLE=T",
     "program.exe: the program image carries another package table: row 2 is data1.cab of "
     "601234 bytes, the folder's table has data1.cab of 547865 bytes; build it with TABLE="},
    {"OutputFolderMissing",
     [](const TempFolder& temp, std::string*, std::string*, std::string* out) {
         *out = temp / "out-gone/image.exe";
     },
     "out-gone/image.exe: cannot create the output beside it: No such file or directory"},
    // The output is one of the inputs, under any name: refused before anything is written.
    {"OutputIsTheProgram",
     [](const TempFolder&, std::string* program, std::string*, std::string* out) {
         *out = *program;
     },
     "program.exe: the output is the program image program.exe itself; packing would overwrite it"},
    {"OutputIsAPackageFile",
     [](const TempFolder&, std::string*, std::string* package, std::string* out) {
         *out = *package + "/SETUP.EXE";
     },
     "pkg/SETUP.EXE: the output is the package file pkg/SETUP.EXE itself; packing would overwrite "
     "it"},
    {"OutputIsTheProgramSpelledOtherwise",
     [](const TempFolder& temp, std::string*, std::string*, std::string* out) {
         *out = temp / "pkg/../out/../program.exe";
     },
     "pkg/../out/../program.exe: the output is the program image program.exe itself"},
    {"OutputIsASymbolicLinkToAPackageFile",
     [](const TempFolder& temp, std::string*, std::string* package, std::string* out) {
         *out = temp / "out/link.exe";
         // The link lies in out/ and has a name of its own, so the output has to be followed to
         // its target to be recognized.
         symlink((*package + "/data1.cab").c_str(), out->c_str());
     },
     "out/link.exe: the output is the package file pkg/data1.cab itself"},
    {"OutputIsAHardLinkToTheProgram",
     [](const TempFolder& temp, std::string* program, std::string*, std::string* out) {
         *out = temp / "out/hard.exe";
         // A hard link has no target to follow: both names are equal entries for one file, and
         // only the identity of the file tells that they are the same.
         link(program->c_str(), out->c_str());
     },
     "out/hard.exe: the output is the program image program.exe itself"},
    {"OutputInThePackageFolder",
     [](const TempFolder&, std::string*, std::string* package, std::string* out) {
         *out = *package + "/image.exe";
     },
     "pkg/image.exe: the output lies in the package folder pkg, where it would be an extra file; "
     "write it elsewhere"},
    {"OutputInThePackageFolderThroughALinkedFolder",
     [](const TempFolder& temp, std::string*, std::string* package, std::string* out) {
         // Nothing in the path linked/image.exe mentions pkg, so comparing path texts would let
         // this output through and leave an extra file in the package folder.
         symlink(package->c_str(), (temp / "linked").c_str());
         *out = temp / "linked/image.exe";
     },
     "linked/image.exe: the output lies in the package folder"},
    {"OutputIsAFolder",
     [](const TempFolder& temp, std::string*, std::string*, std::string* out) {
         *out = temp / "out";
     },
     "out: the output is a folder"},
};

// Each row runs as a test of its own with a freshly made fixture, so what one row spoils cannot
// reach the next.
class PackRefusal : public PackFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PackRefusal, GivesOneLineAndTouchesNothing) {
    std::string program = m_program, package = m_package, out = Image();
    GetParam().spoil(m_temp, &program, &package, &out);
    for (bool outExisted : {false, true}) {  // without, then with an earlier output in place
        if (outExisted) WriteFileBytes(Image(), {'o', 'l', 'd'});
        for (bool tableFile : {true, false}) {
            std::map<std::string, std::string> before = SnapshotTree(m_temp.path());
            std::string error;
            EXPECT_FALSE(PackPackage(program, package, out, ToolPartials(), &error,
                                     tableFile ? &kBuiltInTable : nullptr, "T"));
            const std::string& expected = tableFile || GetParam().carriedTableMessage.empty()
                                              ? GetParam().expectedMessage
                                              : GetParam().carriedTableMessage;
            EXPECT_NE(WithoutFolder(error, m_temp.path()).find(expected), std::string::npos)
                << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            EXPECT_EQ(SnapshotTree(m_temp.path()), before)
                << "expected every file as it was, no output and no temporary file";
        }
    }
}

INSTANTIATE_NAMED_CASES(Cases, PackRefusal, RefusalCase, testing::ValuesIn(kRefusals));

TEST_F(PackFixture, UnreadablePackageFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    chmod((m_package + "/setup.ins").c_str(), 0);
    std::string error;
    EXPECT_FALSE(PackPackage(m_program, m_package, Image(), ToolPartials(), &error));
    EXPECT_NE(error.find("pkg/setup.ins: cannot open: Permission denied"), std::string::npos)
        << error;
    EXPECT_TRUE(ListNames(m_out).empty());
}

TEST_F(PackFixture, AWriteThatFailsHalfwayLeavesTheOldFileOrNothing) {
    for (TemporaryKind kind : kTemporaryKinds) {
        for (bool outExisted : {false, true}) {
            SCOPED_TRACE(std::string(kind == TemporaryKind::kNamed ? "named" : "unnamed") +
                         " temporary file, " + (outExisted ? "an old file" : "no old file"));
            ScopedTemporaryKind temporary(kind);
            (void)unlink(Image().c_str());
            if (outExisted) WriteFileBytes(Image(), {'o', 'l', 'd'});
            int refusedAsExpected = WithFileSizeLimit([&] {
                std::string error;
                return !PackPackage(m_program, m_package, Image(), ToolPartials(), &error) &&
                       error.find("image.exe: cannot write the output: File too large") !=
                           std::string::npos;
            });
            EXPECT_EQ(refusedAsExpected, 0) << "expected the refusal \"cannot write the output\"";
            EXPECT_EQ(ListNames(m_out), outExisted ? std::vector<std::string>{"image.exe"}
                                                   : std::vector<std::string>{});
            if (outExisted) {
                EXPECT_EQ(ReadFileBytes(Image()), (std::vector<uint8_t>{'o', 'l', 'd'}));
            }
        }
    }
}

TEST_F(PackFixture, EitherKindOfTemporaryFileReplacesAnOldImageWhole) {
    std::vector<uint8_t> expected = PackGood();
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        WriteFileBytes(Image(), {'o', 'l', 'd'});
        std::string error;
        EXPECT_TRUE(PackPackage(m_program, m_package, Image(), ToolPartials(), &error)) << error;
        EXPECT_TRUE(ReadFileBytes(Image()) == expected);
        EXPECT_EQ(ListNames(m_out), std::vector<std::string>{"image.exe"});
    }
}

// A file system that runs `change` once, when the tool first reads from, or opens for reading,
// a package file named `name`: the file changing while pack runs.
class ChangesAFile : public FileSystem {
  public:
    // Installs itself at once and remembers the file system it displaces, so an object must live
    // just as long as the run it is to disturb.
    ChangesAFile(const std::string& name, bool atOpen, std::function<void()> change)
        : m_name(name), m_atOpen(atOpen), m_change(std::move(change)) {
        m_before = SetFileSystem(this);
    }
    ~ChangesAFile() override {
        (void)SetFileSystem(m_before);
    }
    int OpenAt(int folder, const char* path, int flags, mode_t mode) override {
        // An open with O_PATH only locates the file, so it does not count as reading. The change
        // comes before the real open, which therefore gets the new file although the old one was
        // checked.
        if (m_atOpen && m_name == path && (flags & O_PATH) == 0) Change();
        return FileSystem::OpenAt(folder, path, flags, mode);
    }
    ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) override {
        // The read comes first and the change after it, so the bytes already handed over belong to
        // the old state and only a later look at the file can notice the change.
        ssize_t got = FileSystem::ReadAt(fd, buffer, size, offset);
        if (!m_atOpen && PathOfDescriptor(fd).find("/" + m_name) != std::string::npos) Change();
        return got;
    }

  private:
    // Clearing m_change makes later calls do nothing; the test before the call is needed because
    // calling an empty std::function throws.
    void Change() {
        if (m_change) m_change();
        m_change = nullptr;
    }

    std::string m_name;
    bool m_atOpen;
    std::function<void()> m_change;
    // Not owned, only put back by the destructor.
    FileSystem* m_before;
};

// A package file that changes while pack runs is refused by name, and no output is written: one
// rewritten in place as it is read (the same size, a new modification time), one replaced by
// another file of the same size between the check of the folder and its reading.
TEST_F(PackFixture, APackageFileThatChangesWhileItIsPackedIsRefused) {
    const std::string cab = m_package + "/data1.cab";
    struct Case {
        const char* name;
        bool atOpen;
        std::function<void()> change;
    } cases[] = {
        {"rewritten in place", false,
         [cab] {
             struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, cab.c_str(), times, 0), 0);
         }},
        {"replaced", true,
         [cab] {
             WriteFileBytes(cab + ".new", ReadFileBytes(cab));
             ASSERT_EQ(rename((cab + ".new").c_str(), cab.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        std::string error;
        bool packed;
        {
            ChangesAFile changing("data1.cab", c.atOpen, c.change);
            packed = PackPackage(m_program, m_package, Image(), ToolPartials(), &error);
        }
        EXPECT_FALSE(packed) << c.name;
        EXPECT_EQ(WithoutFolder(error, m_temp.path()),
                  "pkg/data1.cab: changed while the run read it (its size, modification or change "
                  "time differ from when it was checked)")
            << c.name;
        EXPECT_TRUE(ListNames(m_out).empty()) << c.name;
    }
}

// Every file-system call of a whole pack, failed once, or followed by a swap of the entry it
// named for a link to a victim folder: each replay ends with the old image or the new one where
// the output's folder now is, the victim untouched, none of the run's partial files left and, when
// it fails, one line. A dead run's partial file beside the output has the sweep walked too.
TEST(PackWalk, EveryCallFailedOrItsEntrySwappedLeavesTheOldImageOrTheNewOne) {
    const std::vector<uint8_t> complete = SmallPackageImage(), old = Bytes("old");
    SeenMessages seen;
    int replays = 0;
    for (TemporaryKind kind : kTemporaryKinds) {
        for (bool oldExists : {false, true}) {
            ScopedTemporaryKind temporary(kind);
            replays += WalkEveryCall([&](int target, WalkFault fault) {
                WalkFolder folder;
                const std::string image = folder / "out/image.exe";
                if (oldExists) WriteFileBytes(image, old);
                (void)LeaveDeadRunPartial(folder / "out", "image.exe", DeadRunPartial::kFile,
                                          {'s'});
                bool packed;
                std::string error, swapped, at, step;
                int calls;
                {
                    FaultyFileSystem files(target, fault, folder.root(), folder.victim());
                    packed = PackPackage(folder / "program.exe", folder / "pkg", image,
                                         ToolPartials(), &error);
                    calls = files.calls();
                    swapped = files.swapped();
                    at = files.Moved(image);
                    step = files.targetText();
                }
                SCOPED_TRACE(std::string(kind == TemporaryKind::kNamed ? "named" : "unnamed") +
                             (oldExists ? ", over an old image, " : ", no old image, ") +
                             (fault == WalkFault::kFail ? "failed " : "swapped after ") + step +
                             (swapped.empty() ? "" : ", swapped " + swapped));
                if (fault == WalkFault::kNone) {
                    EXPECT_TRUE(packed) << error;
                }
                if (!packed) seen.Add(error);
                EXPECT_TRUE(packed || (!error.empty() && error.find('\n') == std::string::npos))
                    << error;
                EXPECT_TRUE(folder.VictimUntouched());
                EXPECT_EQ(OwnPartialNames(folder, step), std::vector<std::string>{});
                struct stat there;
                if (lstat(at.c_str(), &there) != 0) {
                    EXPECT_TRUE(!oldExists && !packed) << at << " is gone: " << error;
                } else if (S_ISLNK(there.st_mode)) {
                    EXPECT_EQ(swapped, at) << "a link the run did not find";
                } else {
                    std::vector<uint8_t> now = ReadFileBytes(at);
                    EXPECT_TRUE(now == complete || (oldExists && now == old && !packed))
                        << now.size() << " bytes: neither the old image nor the new one";
                }
                return calls;
            });
        }
    }
    EXPECT_TRUE(seen.Holds("cannot put the output in place"));
    EXPECT_TRUE(seen.Holds("written, but its folder cannot be flushed to disk"));
    printf("%d replays of a pack\n", replays);
}

}  // namespace
