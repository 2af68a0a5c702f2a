// The packing step and verify mode, through the library calls the pack_image tool makes: the
// layout of a packed image, each refusal, atomic output, determinism, and what verify says about
// sound, truncated, corrupted and signed images.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>

#include "pack_package.h"
#include "payload/payload_table.h"
#include "tool_fixtures.h"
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
        WriteFixturePackage(m_package);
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
    uint64_t start = 0;
    for (int i = 0; i < row; ++i) start += kPayloadFiles[i].size;
    return start;
}

// "file k "name", byte j (inflated byte n)", as verify names a byte of the payload.
std::string ByteName(uint64_t inflated) {
    int row = 0;
    while (row + 1 < kPayloadFileCount && StretchStart(row + 1) <= inflated) ++row;
    return "file " + std::to_string(row) + " \"" + kPayloadFiles[row].name + "\", byte " +
           std::to_string(inflated - StretchStart(row)) + " (inflated byte " +
           std::to_string(inflated) + ")";
}

// The text with every run of spaces made one space, so that a row reads the same whatever the
// column widths.
std::string Squeeze(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    }
    return out;
}

TEST_F(PackFixture, ImageIsTheProgramPaddedToThePayloadThenTheDeflatedFiles) {
    std::vector<uint8_t> image = PackGood();
    std::vector<uint8_t> program = BuildFixtureImage();
    std::vector<uint8_t> expected = program;
    expected.resize(kPayloadOffset, 0);
    std::vector<uint8_t> stream = Compress(FixturePackageContents());
    expected.insert(expected.end(), stream.begin(), stream.end());
    ASSERT_EQ(image.size(), expected.size()) << "expected " << kPayloadOffset << " + "
                                             << stream.size() << " bytes, got " << image.size();
    EXPECT_TRUE(image == expected) << "expected the program, zero padding, then compress2's "
                                      "stream of the files in table order";
    EXPECT_EQ(image[kPayloadOffset], 0x78);
    EXPECT_EQ(image[kPayloadOffset + 1], 0x9C);
}

TEST_F(PackFixture, RoundTripVerifiesAndListsEveryStretch) {
    PackGood();
    VerifyReport report = VerifyPackage(Image(), m_package);
    EXPECT_TRUE(report.ok) << "expected a sound image, got: " << report.failure;
    EXPECT_TRUE(report.failure.empty());
    EXPECT_FALSE(report.signed_);
    std::string rows = Squeeze(report.text);
    // Two rows the layout names: _ISDEL.EXE is bytes 971217..979408, SETUP.INI 614472..614501.
    EXPECT_NE(rows.find("11 _ISDEL.EXE 8192 971217..979408 complete, same"), std::string::npos)
        << report.text;
    EXPECT_NE(rows.find("7 SETUP.INI 30 614472..614501 complete, same"), std::string::npos)
        << report.text;
    EXPECT_NE(rows.find("total 1222194"), std::string::npos) << report.text;
    EXPECT_NE(report.text.find("\nOK"), std::string::npos) << report.text;
}

TEST_F(PackFixture, SameInputsGiveTheSameBytes) {
    std::vector<uint8_t> first = PackGood();
    // A second copy of the inputs elsewhere, packed to another name.
    TempFolder other;
    mkdir((other / "pkg").c_str(), 0755);
    WriteFixturePackage(other / "pkg");
    WriteFileBytes(other / "p.exe", BuildFixtureImage());
    std::string error;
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
    EXPECT_TRUE(VerifyPackage(Image(), "").ok);
}

// One refusal: how to spoil the inputs, and a part of the one line the refusal must give.
struct RefusalCase {
    const char* name;
    std::function<void(PackFixture*, std::string* program, std::string* package, std::string* out)>
        spoil;
    const char* expectedMessage;
};

const RefusalCase kRefusals[] = {
    {"ProgramOverTheBudget",
     [](PackFixture*, std::string* program, std::string*, std::string*) {
         std::vector<uint8_t> bytes = BuildFixtureImage();
         bytes.resize(kPayloadOffset + 1, 0);
         WriteFileBytes(*program, bytes);
     },
     "program.exe: size: expected at most 81920 bytes (where the payload starts), got 81921"},
    {"ProgramNotAnExecutable",
     [](PackFixture*, std::string* program, std::string*, std::string*) {
         WriteFileBytes(*program, std::vector<uint8_t>(300, 'x'));
     },
     "program.exe: not a PE32 i386 program image: no MZ signature"},
    {"ProgramForX64",
     [](PackFixture*, std::string* program, std::string*, std::string*) {
         FixtureImageOptions options;
         options.machine = 0x8664;
         WriteFileBytes(*program, BuildFixtureImage(options));
     },
     "program.exe: machine: expected 0x14c (i386), got 0x8664 (x64)"},
    {"ProgramPe32Plus",
     [](PackFixture*, std::string* program, std::string*, std::string*) {
         std::vector<uint8_t> bytes = BuildFixtureImage();
         Put16(&bytes, 0x58, 0x20b);
         WriteFileBytes(*program, bytes);
     },
     "program.exe: optional header magic: expected 0x10b (PE32), got 0x20b"},
    {"ProgramMissing",
     [](PackFixture*, std::string* program, std::string*, std::string*) { *program += ".gone"; },
     "program.exe.gone: cannot open: No such file or directory"},
    {"PackageFolderMissing",
     [](PackFixture*, std::string*, std::string* package, std::string*) { *package += "-gone"; },
     "pkg-gone: cannot open the package folder"},
    {"PackageFileMissing",
     [](PackFixture*, std::string*, std::string* package, std::string*) {
         unlink((*package + "/SETUP.lid").c_str());
     },
     "pkg/SETUP.lid: missing: expected a package file of 49 bytes"},
    {"PackageFileInOtherLetterCase",
     [](PackFixture*, std::string*, std::string* package, std::string*) {
         rename((*package + "/SETUP.INI").c_str(), (*package + "/setup.ini").c_str());
     },
     "pkg/SETUP.INI: missing: expected a package file of 30 bytes (the folder has \"setup.ini\"; "
     "names are case-sensitive)"},
    {"PackageFileOneByteLong",
     [](PackFixture*, std::string*, std::string* package, std::string*) {
         std::vector<uint8_t> bytes = FixturePackageFile(5);
         bytes.push_back(0);
         WriteFileBytes(*package + "/OS.DAT", bytes);
     },
     "pkg/OS.DAT: size: expected 417 bytes, got 418"},
    {"PackageFileEmpty",
     [](PackFixture*, std::string*, std::string* package, std::string*) {
         WriteFileBytes(*package + "/_user1.cab", {});
     },
     "pkg/_user1.cab: size: expected 45288 bytes, got 0"},
    {"PackageFileIsAFolder",
     [](PackFixture*, std::string*, std::string* package, std::string*) {
         unlink((*package + "/_ISDEL.EXE").c_str());
         mkdir((*package + "/_ISDEL.EXE").c_str(), 0755);
     },
     "pkg/_ISDEL.EXE: expected a package file of 8192 bytes, got a directory"},
    {"ExtraFileInTheFolder",
     [](PackFixture*, std::string*, std::string* package, std::string*) {
         WriteFileBytes(*package + "/notes.txt", {'n'});
     },
     "pkg/notes.txt: extra file: expected only the 15 files of the package table"},
    {"OutputFolderMissing",
     [](PackFixture*, std::string*, std::string*, std::string* out) {
         *out = *out + "-gone/image.exe";
     },
     "out-gone/image.exe: cannot create the output beside it"},
};

class PackRefusal : public PackFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PackRefusal, GivesOneLineAndLeavesNoOutput) {
    std::string program = m_program, package = m_package, out = m_out;
    GetParam().spoil(this, &program, &package, &out);
    std::string image = out == m_out ? Image() : out;
    for (bool outExisted : {false, true}) {  // without, then with an earlier output in place
        if (outExisted && out == m_out) WriteFileBytes(image, {'o', 'l', 'd'});
        std::string error;
        EXPECT_FALSE(PackPackage(program, package, image, &error)) << "expected a refusal";
        EXPECT_NE(error.find(GetParam().expectedMessage), std::string::npos)
            << "expected \"" << GetParam().expectedMessage << "\", got \"" << error << "\"";
        EXPECT_EQ(error.find('\n'), std::string::npos) << "expected one line, got " << error;
        if (out != m_out) break;
        std::vector<std::string> expectedNames;
        if (outExisted) expectedNames.push_back("image.exe");
        EXPECT_EQ(ListNames(m_out), expectedNames) << "expected no partial output";
        if (outExisted) {
            EXPECT_EQ(ReadFileBytes(image), (std::vector<uint8_t>{'o', 'l', 'd'}))
                << "expected the earlier output untouched";
        }
    }
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PackRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PackFixture, UnreadablePackageFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    chmod((m_package + "/setup.ins").c_str(), 0);
    std::string error;
    EXPECT_FALSE(PackPackage(m_program, m_package, Image(), &error));
    EXPECT_NE(error.find("pkg/setup.ins: cannot open: Permission denied"), std::string::npos)
        << "got " << error;
    EXPECT_TRUE(ListNames(m_out).empty());
}

TEST_F(PackFixture, AWriteThatFailsHalfwayLeavesNoPartialFile) {
    // The child may write at most 100000 bytes per file; the image is larger, so the write
    // fails part of the way through (EFBIG rather than the default SIGXFSZ).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        bool packed = PackPackage(m_program, m_package, Image(), &error);
        bool named = error.find("image.exe: cannot write the output") != std::string::npos;
        _exit(packed ? 10 : named ? 0 : 11);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "expected the refusal \"cannot write the output\" (10: it packed, 11: other message)";
    EXPECT_TRUE(ListNames(m_out).empty()) << "expected no file left, got " << ListNames(m_out)[0];
}

// A package image of the fixture program and any payload bytes.
std::vector<uint8_t> ImageWithPayload(const std::vector<uint8_t>& payload) {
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
         std::vector<uint8_t> bytes = FixturePackageFile(7);
         bytes[12] ^= 0x40;
         WriteFileBytes(package + "/SETUP.INI", bytes);
     },
     true,
     [](const std::vector<uint8_t>&) {
         return "contents differ from the package folder at " + ByteName(StretchStart(7) + 12);
     }},
    {"PayloadBuiltFromOtherBytes",
     [](std::vector<uint8_t>* b, const std::string&) {
         std::vector<uint8_t> contents = FixturePackageContents();
         contents[StretchStart(11) + 4000] ^= 0x01;  // _ISDEL.EXE, byte 4000
         *b = ImageWithPayload(Compress(contents));
     },
     true,
     [](const std::vector<uint8_t>&) {
         return "contents differ from the package folder at file 11 \"_ISDEL.EXE\", byte 4000 "
                "(inflated byte 975217)";
     }},
    {"TooFewInflatedBytes",
     [](std::vector<uint8_t>* b, const std::string&) {
         std::vector<uint8_t> contents = FixturePackageContents();
         contents.resize(contents.size() - 10);
         *b = ImageWithPayload(Compress(contents));
     },
     false,
     [](const std::vector<uint8_t>&) {
         return "the stream inflates to 1222184 bytes, expected 1222194: first missing byte is " +
                ByteName(1222184);
     }},
    {"SurplusInflatedBytes",
     [](std::vector<uint8_t>* b, const std::string&) {
         std::vector<uint8_t> contents = FixturePackageContents();
         contents.resize(contents.size() + 10, 'x');
         *b = ImageWithPayload(Compress(contents));
     },
     false,
     [](const std::vector<uint8_t>&) {
         return Fixed(
             "the stream inflates to 1222204 bytes, expected 1222194 (the table's sum): "
             "10 surplus bytes");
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
    VerifyReport report = VerifyPackage(Image(), GetParam().compareFolder ? m_package : "");
    std::string expected = GetParam().expectedFailure(image);
    EXPECT_FALSE(report.ok) << "expected a failure, got a sound image:\n" << report.text;
    EXPECT_NE(report.failure.find(expected), std::string::npos)
        << "expected \"" << expected << "\", got \"" << report.failure << "\"";
    EXPECT_NE(report.text.find("FAILED: " + report.failure), std::string::npos) << report.text;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyDamaged, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PackFixture, CorruptedDeflateDataIsCaughtWithTheFolderAtAByteOfAFile) {
    std::vector<uint8_t> image = PackGood();
    image[kPayloadOffset + (image.size() - kPayloadOffset) / 3] ^= 0x10;
    WriteFileBytes(Image(), image);
    VerifyReport report = VerifyPackage(Image(), m_package);
    EXPECT_FALSE(report.ok) << report.text;
    // Whichever way zlib meets the damage, the report points at a byte of a named file.
    EXPECT_NE(report.failure.find("\", byte "), std::string::npos) << "got " << report.failure;
}

// A package image with a certificate table after the stream, as a signing tool leaves it: the
// table aligned to 8 bytes, its place in the image's security directory.
std::vector<uint8_t> WithCertificate(std::vector<uint8_t> image, uint32_t tableSize) {
    uint32_t table = (static_cast<uint32_t>(image.size()) + 7) / 8 * 8;
    image.resize(table + tableSize, 0);
    Put32(&image, table, tableSize);   // dwLength
    Put16(&image, table + 4, 0x0200);  // revision 2.0
    Put16(&image, table + 6, 0x0002);  // PKCS#7 signed data
    image[table + 8] = 0x30;           // the start of the signed data
    Put32(&image, FixtureDirectoryOffset(4), table);
    Put32(&image, FixtureDirectoryOffset(4) + 4, tableSize);
    return image;
}

TEST_F(PackFixture, ACertificateTableAfterTheStreamIsReportedAsASignature) {
    std::vector<uint8_t> image = WithCertificate(PackGood(), 1200);
    WriteFileBytes(Image(), image);
    VerifyReport report = VerifyPackage(Image(), m_package);
    EXPECT_TRUE(report.ok) << "expected a sound signed image, got: " << report.failure;
    EXPECT_TRUE(report.signed_);
    EXPECT_EQ(report.certificateOffset, image.size() - 1200);
    EXPECT_EQ(report.certificateSize, 1200u);
    EXPECT_NE(report.text.find("Authenticode certificate table at " +
                               std::to_string(image.size() - 1200) + ", 1200 bytes"),
              std::string::npos)
        << report.text;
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
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = WithCertificate(PackGood(), 64);
        c.damage(&image);
        WriteFileBytes(Image(), image);
        VerifyReport report = VerifyPackage(Image(), "");
        EXPECT_FALSE(report.ok) << c.name;
        EXPECT_NE(report.failure.find(c.expected), std::string::npos)
            << c.name << ": expected \"" << c.expected << "\", got \"" << report.failure << "\"";
    }
}

}  // namespace
