// The packing step, verify and unpack, through the library calls the pack_image tool makes: the
// layout of a packed image, each refusal (with nothing touched), output that appears whole or not
// at all, determinism, what verify says about sound, truncated, corrupted and signed images, and
// that unpack names the same faults and writes the same files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>

#include "atomic_output.h"
#include "pack_package.h"
#include "payload/payload_table.h"
#include "support/case_names.h"
#include "support/package_data.h"
#include "tool_fixtures.h"
#include "unpack_package.h"
#include "verify_package.h"

namespace {

// A temporary folder holding a fixture program image "program.exe" and a package folder "pkg".
class PackFixture : public testing::Test {
  protected:
    void SetUp() override {
        m_program = m_temp / "program.exe";
        m_package = m_temp / "pkg";
        m_out = m_temp / "out";
        mkdir(m_package.c_str(), 0755);
        mkdir(m_out.c_str(), 0755);
        WriteFileBytes(m_program, BuildFixtureImage());
        std::string error;
        ASSERT_TRUE(WritePackageFolder(m_package, &error)) << error;
    }

    // Packs the fixture into out/image.exe and returns the image's bytes.
    std::vector<uint8_t> PackGood() {
        std::string error;
        EXPECT_TRUE(PackPackage(m_program, m_package, Image(), &error)) << error;
        return ReadFileBytes(Image());
    }

    std::string Image() const {
        return m_out + "/image.exe";
    }

    TempFolder m_temp;
    std::string m_program, m_package, m_out;
};

uint64_t StretchStart(int row) {
    return RowOffset(kPayloadFiles, row);
}

// "file k "name", byte j (inflated byte n)", as verify names a byte of the payload.
std::string ByteName(uint64_t inflated) {
    int row = 0;
    while (row + 1 < kPayloadFileCount && StretchStart(row + 1) <= inflated) ++row;
    return "file " + std::to_string(row) + " \"" + kPayloadFiles[row].name + "\", byte " +
           std::to_string(inflated - StretchStart(row)) + " (inflated byte " +
           std::to_string(inflated) + ")";
}

TEST_F(PackFixture, ImageIsTheProgramPaddedToThePayloadThenTheDeflatedFiles) {
    std::vector<uint8_t> image = PackGood();
    std::vector<uint8_t> program = BuildFixtureImage();
    std::vector<uint8_t> expected = program;
    expected.resize(kPayloadOffset, 0);
    std::string stream = ZlibStream(PackageContent());
    expected.insert(expected.end(), stream.begin(), stream.end());
    ASSERT_EQ(image.size(), expected.size());
    // Packed in pieces, the stream is still that of the whole content at once.
    EXPECT_TRUE(image == expected) << "expected the program, zero padding, then compress2's "
                                      "stream of the files in table order";
    EXPECT_EQ(image[kPayloadOffset], 0x78);
    EXPECT_EQ(image[kPayloadOffset + 1], 0x9C);
}

TEST_F(PackFixture, RoundTripVerifiesAndListsEveryStretch) {
    PackGood();
    PackageCheck check = CheckPackageFile(Image(), m_package);
    EXPECT_TRUE(check.ok()) << check.failure;
    EXPECT_FALSE(check.signed_);
    std::string text = FormatPackageReport(check, kBuiltInTable);
    std::string rows = Squeeze(text);
    // Two rows the layout names: _ISDEL.EXE is bytes 971217..979408, SETUP.INI 614472..614501.
    EXPECT_NE(rows.find("11 _ISDEL.EXE 8192 971217..979408 complete, same"), std::string::npos)
        << text;
    EXPECT_NE(rows.find("7 SETUP.INI 30 614472..614501 complete, same"), std::string::npos) << text;
    EXPECT_NE(rows.find("total 1222194"), std::string::npos) << text;
    EXPECT_NE(text.find("\nOK"), std::string::npos) << text;
}

TEST_F(PackFixture, SameInputsGiveTheSameBytes) {
    std::vector<uint8_t> first = PackGood();
    // A second copy of the inputs elsewhere, packed to another name.
    TempFolder other;
    std::string error;
    ASSERT_TRUE(WritePackageFolder(other / "pkg", &error)) << error;
    WriteFileBytes(other / "p.exe", BuildFixtureImage());
    ASSERT_TRUE(PackPackage(other / "p.exe", other / "pkg", other / "second.exe", &error)) << error;
    EXPECT_TRUE(first == ReadFileBytes(other / "second.exe"))
        << "expected byte-identical images from the same inputs";
}

TEST_F(PackFixture, AProgramOfExactlyTheBudgetFitsWithoutPadding) {
    FixtureImageOptions options;
    options.sectionRawSize = kPayloadOffset - 0x200;
    WriteFileBytes(m_program, BuildFixtureImage(options));
    std::vector<uint8_t> image = PackGood();
    ASSERT_GT(image.size(), kPayloadOffset + 2u);
    EXPECT_EQ(image[kPayloadOffset], 0x78);
    EXPECT_TRUE(CheckPackageFile(Image(), "").ok());
}

// One refusal: how to spoil the inputs, and a part of the one line the refusal must give.
// One refusal: how to spoil the inputs or choose the output (paths relative to the fixture's
// folder), and a part of the one line the refusal must give.
struct RefusalCase {
    const char* name;
    std::function<void(const TempFolder& temp, std::string* program, std::string* package,
                       std::string* out)>
        spoil;
    const char* expectedMessage;
};

const RefusalCase kRefusals[] = {
    {"ProgramOverTheBudget",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         std::vector<uint8_t> bytes = BuildFixtureImage();
         bytes.resize(kPayloadOffset + 1, 0);
         WriteFileBytes(*program, bytes);
     },
     "program.exe: size: expected at most 81920 bytes (where the payload starts), got 81921"},
    {"ProgramNotAnExecutable",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         WriteFileBytes(*program, std::vector<uint8_t>(300, 'x'));
     },
     "program.exe: not a PE32 i386 program image: no MZ signature"},
    {"ProgramForX64",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         FixtureImageOptions options;
         options.machine = 0x8664;
         WriteFileBytes(*program, BuildFixtureImage(options));
     },
     "program.exe: machine: expected 0x14c (i386), got 0x8664 (x64)"},
    {"ProgramPe32Plus",
     [](const TempFolder&, std::string* program, std::string*, std::string*) {
         std::vector<uint8_t> bytes = BuildFixtureImage();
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
         unlink((*package + "/SETUP.lid").c_str());
     },
     "pkg/SETUP.lid: missing: expected a package file of 49 bytes"},
    {"PackageFileInOtherLetterCase",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         rename((*package + "/SETUP.INI").c_str(), (*package + "/setup.ini").c_str());
     },
     "pkg/SETUP.INI: missing: expected a package file of 30 bytes (the folder has \"setup.ini\"; "
     "names are case-sensitive)"},
    {"PackageFileOneByteLong",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         WriteFileBytes(*package + "/OS.DAT", Bytes(PackageFileContent(kPayloadFiles, 5) + "x"));
     },
     "pkg/OS.DAT: size: expected 417 bytes, got 418"},
    {"PackageFileEmpty",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
         WriteFileBytes(*package + "/_user1.cab", {});
     },
     "pkg/_user1.cab: size: expected 45288 bytes, got 0"},
    {"PackageFileIsANamedPipe",
     [](const TempFolder&, std::string*, std::string* package, std::string*) {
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
         WriteFileBytes(*package + "/notes.txt", {'n'});
     },
     "pkg/notes.txt: extra file: expected only the 15 files of the package table"},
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
     "program.exe: the output is the program image"},
    {"OutputIsAPackageFile",
     [](const TempFolder&, std::string*, std::string* package, std::string* out) {
         *out = *package + "/SETUP.EXE";
     },
     "pkg/SETUP.EXE: the output is the package file"},
    {"OutputIsTheProgramSpelledOtherwise",
     [](const TempFolder& temp, std::string*, std::string*, std::string* out) {
         *out = temp / "pkg/../out/../program.exe";
     },
     "the output is the program image"},
    {"OutputIsASymbolicLinkToAPackageFile",
     [](const TempFolder& temp, std::string*, std::string* package, std::string* out) {
         *out = temp / "out/link.exe";
         symlink((*package + "/data1.cab").c_str(), out->c_str());
     },
     "out/link.exe: the output is the package file"},
    {"OutputIsAHardLinkToTheProgram",
     [](const TempFolder& temp, std::string* program, std::string*, std::string* out) {
         *out = temp / "out/hard.exe";
         link(program->c_str(), out->c_str());
     },
     "out/hard.exe: the output is the program image"},
    {"OutputInThePackageFolder",
     [](const TempFolder&, std::string*, std::string* package, std::string* out) {
         *out = *package + "/image.exe";
     },
     "pkg/image.exe: the output lies in the package folder"},
    {"OutputInThePackageFolderThroughALinkedFolder",
     [](const TempFolder& temp, std::string*, std::string* package, std::string* out) {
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

class PackRefusal : public PackFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PackRefusal, GivesOneLineAndTouchesNothing) {
    std::string program = m_program, package = m_package, out = Image();
    GetParam().spoil(m_temp, &program, &package, &out);
    for (bool outExisted : {false, true}) {  // without, then with an earlier output in place
        if (outExisted) WriteFileBytes(Image(), {'o', 'l', 'd'});
        std::map<std::string, std::string> before = SnapshotTree(m_temp.path());
        std::string error;
        EXPECT_FALSE(PackPackage(program, package, out, &error));
        EXPECT_NE(error.find(GetParam().expectedMessage), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(SnapshotTree(m_temp.path()), before)
            << "expected every file as it was, no output and no temporary file";
    }
}

INSTANTIATE_NAMED_CASES(Cases, PackRefusal, RefusalCase, testing::ValuesIn(kRefusals));

TEST_F(PackFixture, UnreadablePackageFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    chmod((m_package + "/setup.ins").c_str(), 0);
    std::string error;
    EXPECT_FALSE(PackPackage(m_program, m_package, Image(), &error));
    EXPECT_NE(error.find("pkg/setup.ins: cannot open: Permission denied"), std::string::npos)
        << error;
    EXPECT_TRUE(ListNames(m_out).empty());
}

// Runs `work` in a child that may write at most 100000 bytes per file, so that writing an image
// or the unpacked files fails part of the way through (EFBIG rather than the default SIGXFSZ).
// Returns the child's exit code.
int WithFileSizeLimit(const std::function<bool()>& work) {
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const TemporaryKind kTemporaryKinds[] = {TemporaryKind::kUnnamedWherePossible,
                                         TemporaryKind::kNamed};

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
                return !PackPackage(m_program, m_package, Image(), &error) &&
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
        EXPECT_TRUE(PackPackage(m_program, m_package, Image(), &error)) << error;
        EXPECT_TRUE(ReadFileBytes(Image()) == expected);
        EXPECT_EQ(ListNames(m_out), std::vector<std::string>{"image.exe"});
    }
}

// A package image of the fixture program and any payload bytes.
std::vector<uint8_t> ImageWithPayload(const std::string& payload) {
    std::vector<uint8_t> image = BuildFixtureImage();
    image.resize(kPayloadOffset, 0);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

// One damaged image: how to damage a sound one, whether the folder is compared, and a part of
// the first fault verify must name.
struct DamageCase {
    const char* name;
    std::function<void(std::vector<uint8_t>*, const std::string& package)> damage;
    bool compareFolder;
    std::function<std::string(const std::vector<uint8_t>&)> expectedFailure;
};

std::string Fixed(const char* text) {
    return text;
}

// The package content with `edit` applied.
std::string EditedContent(const std::function<void(std::string*)>& edit) {
    std::string content = PackageContent();
    edit(&content);
    return content;
}

const DamageCase kDamage[] = {
    {"NoPayload", [](std::vector<uint8_t>* b, const std::string&) { b->resize(kPayloadOffset); },
     false,
     [](const std::vector<uint8_t>&) {
         return Fixed(
             "no payload: the file ends at byte 81920, expected a zlib stream from byte "
             "81920");
     }},
    {"OneHeaderByte",
     [](std::vector<uint8_t>* b, const std::string&) { b->resize(kPayloadOffset + 1); }, false,
     [](const std::vector<uint8_t>&) { return Fixed("the zlib header is cut short"); }},
    {"StreamCutInHalf",
     [](std::vector<uint8_t>* b, const std::string&) {
         b->resize(kPayloadOffset + (b->size() - kPayloadOffset) / 2);
     },
     false,
     [](const std::vector<uint8_t>& damaged) {
         std::vector<uint8_t> stream(damaged.begin() + kPayloadOffset, damaged.end());
         return "the stream stops short after " + std::to_string(InflatedLength(stream)) +
                " inflated bytes: first missing byte is " + ByteName(InflatedLength(stream));
     }},
    {"CheckValueCutByOneByte", [](std::vector<uint8_t>* b, const std::string&) { b->pop_back(); },
     false,
     [](const std::vector<uint8_t>&) {
         return Fixed(
             "the stream is cut short after all 1222194 inflated bytes: its Adler-32 "
             "check value is missing or incomplete");
     }},
    {"CheckValueMissing",
     [](std::vector<uint8_t>* b, const std::string&) { b->resize(b->size() - 4); }, false,
     [](const std::vector<uint8_t>&) {
         return Fixed("the stream is cut short after all 1222194 inflated bytes");
     }},
    {"CheckValueWrong", [](std::vector<uint8_t>* b, const std::string&) { b->back() ^= 0x01; },
     false,
     [](const std::vector<uint8_t>& damaged) {
         char stored[16];
         size_t n = damaged.size();
         snprintf(stored, sizeof stored, "%02x%02x%02x%02x", damaged[n - 4], damaged[n - 3],
                  damaged[n - 2], damaged[n - 1]);
         return "Adler-32 check value: expected " + std::string(stored) +
                " (stored in the stream), got ";
     }},
    {"OneFileDiffersFromTheFolder",
     [](std::vector<uint8_t>*, const std::string& package) {
         std::string bytes = PackageFileContent(kPayloadFiles, 7);
         bytes[12] ^= 0x40;
         WriteFileBytes(package + "/SETUP.INI", Bytes(bytes));
     },
     true,
     [](const std::vector<uint8_t>&) {
         return "contents differ from the package folder at " + ByteName(StretchStart(7) + 12);
     }},
    {"PayloadBuiltFromOtherBytes",
     [](std::vector<uint8_t>* b, const std::string&) {
         *b = ImageWithPayload(ZlibStream(EditedContent([](std::string* content) {
             (*content)[StretchStart(11) + 4000] ^= 0x01;  // _ISDEL.EXE, byte 4000
         })));
     },
     true,
     [](const std::vector<uint8_t>&) {
         return "contents differ from the package folder at file 11 \"_ISDEL.EXE\", byte 4000 "
                "(inflated byte 975217)";
     }},
    {"TooFewInflatedBytes",
     [](std::vector<uint8_t>* b, const std::string&) {
         *b = ImageWithPayload(ZlibStream(
             EditedContent([](std::string* content) { content->resize(content->size() - 10); })));
     },
     false,
     [](const std::vector<uint8_t>&) {
         return "the stream inflates to 1222184 bytes, expected 1222194: first missing byte is " +
                ByteName(1222184);
     }},
    {"SurplusInflatedBytes",
     [](std::vector<uint8_t>* b, const std::string&) {
         *b = ImageWithPayload(ZlibStream(EditedContent(
             [](std::string* content) { content->resize(content->size() + 10, 'x'); })));
     },
     false,
     [](const std::vector<uint8_t>&) {
         return Fixed(
             "the stream inflates to 1222204 bytes, expected 1222194 (the table's sum): "
             "10 surplus bytes");
     }},
    {"SurplusPastTheLimit",
     [](std::vector<uint8_t>* b, const std::string&) {
         *b = ImageWithPayload(ZlibStream(EditedContent([](std::string* content) {
             content->resize(content->size() + kSurplusLimit + 1000000, '\0');
         })));
     },
     false,
     [](const std::vector<uint8_t>&) {
         return Fixed("bytes, expected 1222194 (the table's sum): inflation stopped");
     }},
    {"BytesAfterTheStream",
     [](std::vector<uint8_t>* b, const std::string&) { b->insert(b->end(), 5, 0); }, false,
     [](const std::vector<uint8_t>& damaged) {
         return "5 bytes follow the stream (from offset " + std::to_string(damaged.size() - 5) +
                ")";
     }},
    {"HeaderCheckWrong",
     [](std::vector<uint8_t>* b, const std::string&) { (*b)[kPayloadOffset + 1] = 0x9D; }, false,
     [](const std::vector<uint8_t>&) {
         return Fixed("zlib header at 81920: expected 78 9C, got 78 9D (header check");
     }},
    {"PresetDictionaryAskedFor",
     [](std::vector<uint8_t>* b, const std::string&) { (*b)[kPayloadOffset + 1] = 0xBB; }, false,
     [](const std::vector<uint8_t>&) { return Fixed("got 78 BB (a preset dictionary"); }},
    {"NotDeflate", [](std::vector<uint8_t>* b, const std::string&) { (*b)[kPayloadOffset] = 0x79; },
     false,
     [](const std::vector<uint8_t>&) {
         return Fixed("(compression method: expected 8 (deflate), got 9)");
     }},
    {"ProgramImageSpoiled", [](std::vector<uint8_t>* b, const std::string&) { (*b)[0x41] = 'Q'; },
     false, [](const std::vector<uint8_t>&) { return Fixed("not a PE32 i386 program image"); }},
    {"ProgramImageRunsIntoThePayload",
     [](std::vector<uint8_t>* b, const std::string&) {
         Put32(b, 0x138 + 16, kPayloadOffset);  // the section now ends at 0x200 + 81920
     },
     false,
     [](const std::vector<uint8_t>&) {
         return Fixed("program image ends at byte 82432, expected at most 81920");
     }},
};

class VerifyDamaged : public PackFixture, public testing::WithParamInterface<DamageCase> {};

TEST_P(VerifyDamaged, NamesTheFirstFault) {
    std::vector<uint8_t> image = PackGood();
    GetParam().damage(&image, m_package);
    WriteFileBytes(Image(), image);
    PackageCheck check = CheckPackageFile(Image(), GetParam().compareFolder ? m_package : "");
    std::string expected = GetParam().expectedFailure(image);
    std::string text = FormatPackageReport(check, kBuiltInTable);
    EXPECT_FALSE(check.ok()) << text;
    EXPECT_NE(check.failure.find(expected), std::string::npos) << check.failure;
    EXPECT_NE(text.find("FAILED: " + check.failure), std::string::npos) << text;
}

INSTANTIATE_NAMED_CASES(Cases, VerifyDamaged, DamageCase, testing::ValuesIn(kDamage));

// Unpack checks the image as verify does while it writes: the same fault, and no folder. It
// compares with no folder, so the rows that damage only the folder's side are not its own.
class UnpackDamaged : public VerifyDamaged {};

std::vector<DamageCase> ImageDamage() {
    std::vector<DamageCase> rows;
    for (const DamageCase& row : kDamage) {
        if (!row.compareFolder) rows.push_back(row);
    }
    return rows;
}

TEST_P(UnpackDamaged, NamesTheSameFaultAsVerifyAndWritesNothing) {
    std::vector<uint8_t> image = PackGood();
    GetParam().damage(&image, m_package);
    WriteFileBytes(Image(), image);
    std::string verifyFailure = CheckPackageFile(Image(), "").failure;
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        PackageCheck check = UnpackPackage(Image(), m_out + "/unpacked");
        EXPECT_EQ(check.failure, verifyFailure);
        EXPECT_EQ(ListNames(m_out), std::vector<std::string>{"image.exe"})
            << "expected no folder and no temporary file or folder";
    }
}

INSTANTIATE_MORE_NAMED_CASES(Cases, UnpackDamaged, DamageCase, testing::ValuesIn(ImageDamage()));

TEST_F(PackFixture, VerifyAndUnpackRefuseWhatIsNoFileWithoutWaitingForIt) {
    mkfifo(Image().c_str(), 0644);
    for (const std::string& path : {Image(), std::string("/dev/zero"), m_package}) {
        PackageCheck verify = CheckPackageFile(path, "");
        EXPECT_NE(verify.failure.find(path + ": expected a regular file, got "), std::string::npos)
            << verify.failure;
        EXPECT_EQ(UnpackPackage(path, m_temp / "unpacked").failure, verify.failure);
        EXPECT_FALSE(FileExists(m_temp / "unpacked"));
    }
}

TEST_F(PackFixture, CorruptedDeflateDataIsCaughtWithTheFolderAtAByteOfAFile) {
    std::vector<uint8_t> image = PackGood();
    image[kPayloadOffset + (image.size() - kPayloadOffset) / 3] ^= 0x10;
    WriteFileBytes(Image(), image);
    PackageCheck check = CheckPackageFile(Image(), m_package);
    EXPECT_FALSE(check.ok());
    // Whichever way zlib meets the damage, the report points at a byte of a named file.
    EXPECT_NE(check.failure.find("\", byte "), std::string::npos) << check.failure;
}

TEST_F(PackFixture, UnpackAfterPackGivesTheSameFilesWithEitherKindOfTemporaryFile) {
    PackGood();
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        std::string folder = m_temp / (kind == TemporaryKind::kNamed ? "named" : "unnamed");
        PackageCheck check = UnpackPackage(Image(), folder);
        ASSERT_TRUE(check.ok()) << check.failure;
        EXPECT_EQ(SnapshotTree(folder), SnapshotTree(m_package));
    }
    EXPECT_EQ(ListNames(m_temp.path()),
              (std::vector<std::string>{"named", "out", "pkg", "program.exe", "unnamed"}))
        << "expected no temporary file or folder left";
}

TEST_F(PackFixture, UnpackRefusesAFolderThatIsNotNewAndTouchesNothing) {
    PackGood();
    struct Case {
        const char* name;
        std::string folder;
        const char* expected;
    } cases[] = {
        {"a folder with a file in it", m_package, "pkg: exists and is not empty"},
        {"a file", m_program, "program.exe: exists and is not a folder"},
        {"a folder whose parent is missing", m_temp / "gone/pkg", "gone/pkg: cannot create"},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> before = SnapshotTree(m_temp.path());
        PackageCheck check = UnpackPackage(Image(), c.folder);
        EXPECT_NE(check.failure.find(c.expected), std::string::npos)
            << c.name << ": " << check.failure;
        EXPECT_EQ(SnapshotTree(m_temp.path()), before) << c.name;
    }
    mkdir((m_temp / "empty").c_str(), 0755);
    EXPECT_TRUE(UnpackPackage(Image(), m_temp / "empty").ok()) << "an empty folder is taken";
}

TEST_F(PackFixture, AnUnpackThatFailsHalfwayLeavesNothing) {
    PackGood();
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        // data1.cab, 547865 bytes, cannot be written whole.
        int refusedAsExpected = WithFileSizeLimit([&] {
            std::string failure = UnpackPackage(Image(), m_out + "/unpacked").failure;
            return failure.find("out/unpacked: cannot write data1.cab: File too large") !=
                   std::string::npos;
        });
        EXPECT_EQ(refusedAsExpected, 0) << "expected the refusal naming data1.cab";
        EXPECT_EQ(ListNames(m_out), std::vector<std::string>{"image.exe"});
    }
}

TEST_F(PackFixture, ACertificateTableAfterTheStreamIsReportedAsASignature) {
    std::vector<uint8_t> image = WithCertificateTable(PackGood(), 1200);
    WriteFileBytes(Image(), image);
    PackageCheck check = CheckPackageFile(Image(), m_package);
    EXPECT_TRUE(check.ok()) << check.failure;
    EXPECT_TRUE(check.signed_);
    EXPECT_EQ(check.certificateOffset, image.size() - 1200);
    EXPECT_EQ(check.certificateSize, 1200u);
    std::string text = FormatPackageReport(check, kBuiltInTable);
    EXPECT_NE(text.find("Authenticode certificate table at " + std::to_string(image.size() - 1200) +
                        ", 1200 bytes"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nOK (signed): "), std::string::npos) << text;

    ASSERT_TRUE(UnpackPackage(Image(), m_temp / "unpacked").ok());
    EXPECT_EQ(SnapshotTree(m_temp / "unpacked"), SnapshotTree(m_package));
}

TEST_F(PackFixture, ACertificateTableThatIsNotAllThatFollowsIsAFault) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> damage;
        const char* expected;
    } cases[] = {
        {"bytes after the table", [](std::vector<uint8_t>* b) { b->insert(b->end(), 3, 0); },
         "bytes follow the stream"},
        {"junk before the table",
         [](std::vector<uint8_t>* b) {
             uint32_t table = static_cast<uint32_t>(b->size()) - 64;
             std::vector<uint8_t> junk(8, 0xee);
             b->insert(b->begin() + table, junk.begin(), junk.end());
             Put32(b, FixtureDirectoryOffset(4), table + 8);
         },
         "is not what follows"},
        {"non-zero alignment bytes",
         [](std::vector<uint8_t>* b) {
             uint32_t table = static_cast<uint32_t>(b->size()) - 64;
             b->insert(b->begin() + table, 8, 0);  // the stream's end is 8-aligned now
             (*b)[table] = 1;
             Put32(b, FixtureDirectoryOffset(4), table + 8);
             Put32(b, FixtureDirectoryOffset(4) + 4, 64);
         },
         "is not what follows"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = WithCertificateTable(PackGood(), 64);
        c.damage(&image);
        WriteFileBytes(Image(), image);
        PackageCheck check = CheckPackageFile(Image(), "");
        EXPECT_FALSE(check.ok()) << c.name;
        EXPECT_NE(check.failure.find(c.expected), std::string::npos)
            << c.name << ": " << check.failure;
    }
}

}  // namespace
