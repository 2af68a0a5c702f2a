// Verify through the library call the pack_image tool makes: the first fault it names in
// truncated, corrupted and damaged images, what is no file, and signed images.
#include "image/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>

#include "damage_cases.h"
#include "image/report.h"
#include "image/unpack.h"
#include "package_fixture.h"
#include "support/expected/expected_layout.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"
#include "support/host/tool_output.h"

class VerifyDamaged : public PackFixture, public testing::WithParamInterface<DamageCase> {};

TEST_P(VerifyDamaged, NamesTheFirstFault) {
    std::vector<uint8_t> image = PackGood();
    GetParam().damage(&image, m_package);
    WriteFileBytes(Image(), image);
    PackageCheck check = CheckImageFile(Image(), GetParam().compareFolder ? m_package : "");
    std::string expected = GetParam().expectedFailure(image);
    std::string text = FormatPackageReport(check);
    EXPECT_FALSE(check.ok()) << text;
    EXPECT_NE(check.failure.find(expected), std::string::npos) << check.failure;
    EXPECT_NE(text.find("FAILED: " + check.failure), std::string::npos) << text;
}

INSTANTIATE_NAMED_CASES(Cases, VerifyDamaged, DamageCase, testing::ValuesIn(DamageCases()));

namespace {

TEST_F(PackFixture, VerifyAndUnpackRefuseWhatIsNoFileWithoutWaitingForIt) {
    mkfifo(Image().c_str(), 0644);
    for (const std::string& path : {Image(), std::string("/dev/zero"), m_package}) {
        PackageCheck verify = CheckImageFile(path, "");
        EXPECT_NE(verify.failure.find(path + ": expected a regular file, got "), std::string::npos)
            << verify.failure;
        EXPECT_EQ(UnpackImageFile(path, m_temp / "unpacked").failure, verify.failure);
        EXPECT_FALSE(FileExists(m_temp / "unpacked"));
    }
}

TEST_F(PackFixture, CorruptedDeflateDataIsCaughtWithTheFolderAtAByteOfAFile) {
    std::vector<uint8_t> image = PackGood();
    image[kExpectedPayloadOffset + (image.size() - kExpectedPayloadOffset) / 3] ^= 0x10;
    WriteFileBytes(Image(), image);
    PackageCheck check = CheckImageFile(Image(), m_package);
    EXPECT_FALSE(check.ok());
    // Whichever way zlib meets the damage, the report points at a byte of a named file.
    EXPECT_NE(check.failure.find("\", byte "), std::string::npos) << check.failure;
}

// A certificate table after the stream is taken for a signature and checked as one: osslsigncode's
// holds, and a table of the right place and header whose data is no signature does not.
TEST_F(PackFixture, ACertificateTableAfterTheStreamIsCheckedAsASignature) {
    std::vector<uint8_t> packed = PackGood();
    std::vector<uint8_t> image = Signed(packed);
    WriteFileBytes(Image(), image);
    PackageCheck check = CheckImageFile(Image(), m_package);
    EXPECT_TRUE(check.ok()) << check.failure;
    EXPECT_TRUE(check.signed_);
    EXPECT_EQ(check.signature, PackageCheck::kSignatureValid);
    EXPECT_EQ(check.signer, "CN=Package image test signer");
    EXPECT_EQ(check.signatureDigest, "SHA256");
    EXPECT_EQ(check.certificateOffset, (packed.size() + 7) / 8 * 8);
    EXPECT_EQ(check.certificateSize, image.size() - check.certificateOffset);

    image = WithCertificateTable(packed, 1200);
    WriteFileBytes(Image(), image);
    check = CheckImageFile(Image(), m_package);
    EXPECT_FALSE(check.ok());
    EXPECT_TRUE(check.signed_);
    EXPECT_EQ(check.signature, PackageCheck::kSignatureInvalid);
    EXPECT_EQ(check.certificateOffset, image.size() - 1200);
    EXPECT_EQ(check.certificateSize, 1200u);
    EXPECT_NE(check.failure.find(Image() + ": the signature does not hold: its certificate "
                                           "table's data does not parse as PKCS#7"),
              std::string::npos)
        << check.failure;
}

// The entry of a certificate table: its header and its length, as the table holds them.
TEST_F(PackFixture, ACertificateEntryThatIsNotOneSignatureIsAFault) {
    const std::vector<uint8_t> image = Signed(PackGood());
    const uint32_t table = static_cast<uint32_t>(image.size()) - CertificateTableSize(image);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> change;
        const char* expected;
    } cases[] = {
        {"another revision", [&](std::vector<uint8_t>* b) { (*b)[table + 5] = 0x01; },
         "holds no PKCS#7 signed data (revision 0x0100, type 2; expected 0x0200, 2)"},
        {"an X.509 certificate entry", [&](std::vector<uint8_t>* b) { (*b)[table + 6] = 0x01; },
         "holds no PKCS#7 signed data (revision 0x0200, type 1; expected 0x0200, 2)"},
        {"a length past the table", [&](std::vector<uint8_t>* b) { (*b)[table + 2] = 0x01; },
         "its certificate table's entry claims"},
        {"a second entry behind the first",
         [&](std::vector<uint8_t>* b) {
             b->insert(b->end(), 16, 0);
             Put32(b, FixtureDirectoryOffset(4) + 4, static_cast<uint32_t>(b->size()) - table);
         },
         "its certificate table holds 16 bytes past its one entry"},
        {"a table over the limit",
         [&](std::vector<uint8_t>* b) {
             b->resize(table + (1u << 20) + 8, 0);
             Put32(b, FixtureDirectoryOffset(4) + 4, static_cast<uint32_t>(b->size()) - table);
         },
         "is over the 1048576 bytes a signature takes"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> changed = image;
        c.change(&changed);
        WriteFileBytes(Image(), changed);
        PackageCheck check = CheckImageFile(Image(), "");
        EXPECT_FALSE(check.ok()) << c.name;
        EXPECT_EQ(check.signature, PackageCheck::kSignatureInvalid) << c.name;
        EXPECT_NE(check.failure.find(c.expected), std::string::npos)
            << c.name << ": " << check.failure;
    }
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
             b->insert(b->begin() + table, 8, 0);  // which aligns the stream's end to 8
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
        PackageCheck check = CheckImageFile(Image(), "");
        EXPECT_FALSE(check.ok()) << c.name;
        EXPECT_NE(check.failure.find(c.expected), std::string::npos)
            << c.name << ": " << check.failure;
    }
}

// A signature's digest leaves out the certificate table, so a table named over bytes of the stream
// would leave them unsigned: refused whether or not anything follows the stream, and unpack
// writes nothing.
TEST_F(PackFixture, ACertificateTableThatStartsInsideThePayloadIsRefused) {
    std::vector<uint8_t> unsigned_ = PackGood();
    const uint32_t inside = kExpectedPayloadOffset + 16;
    std::vector<uint8_t> signed_ = WithCertificateTable(unsigned_, 64);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    } cases[] = {{"nothing follows the stream", unsigned_}, {"a table follows it", signed_}};
    for (Case& c : cases) {
        Put32(&c.image, FixtureDirectoryOffset(4), inside);
        Put32(&c.image, FixtureDirectoryOffset(4) + 4,
              static_cast<uint32_t>(c.image.size()) - inside);
        WriteFileBytes(Image(), c.image);
        PackageCheck check = CheckImageFile(Image(), "");
        EXPECT_FALSE(check.ok()) << c.name;
        EXPECT_NE(check.failure.find("the certificate table the image names (offset " +
                                     std::to_string(inside) + ", "),
                  std::string::npos)
            << c.name << ": " << check.failure;
        EXPECT_NE(check.failure.find("starts before the stream ends"), std::string::npos)
            << c.name << ": " << check.failure;
        EXPECT_FALSE(UnpackImageFile(Image(), m_temp / "unpacked").ok()) << c.name;
        EXPECT_FALSE(FileExists(m_temp / "unpacked")) << c.name;
    }
}

// An image whose program part holds no record is never called sound, whatever table or folder
// it is checked against: a program without a table section has no place for one, a launcher's
// empty slot was never filled by pack, and a launcher whose table section ends with its rows has
// no slot. verify and unpack name the same fault, and unpack writes nothing.
TEST_F(PackFixture, AnImageWithoutARecordIsNeverSound) {
    struct Case {
        const char* name;
        FixtureImageOptions program;
        std::string expected;
    };
    FixtureImageOptions noSlot = CarryingBuiltInTable();
    noSlot.recordSlot = false;
    const Case cases[] = {
        {"no table section", FixtureImageOptions(),
         "image.exe: the program image carries no package table (no section .pkgtab)"},
        {"an empty slot", CarryingBuiltInTable(),
         "image.exe: carries no program image record; pack it again"},
        {"no slot", noSlot,
         "image.exe: carries no program image record (its launcher has no room for one after "
         "its package table); pack it again with a launcher that make win32 or make image "
         "TABLE=... builds, whose table section holds the record's slot"},
    };
    std::vector<uint8_t> packed = PackGood();
    for (const Case& c : cases) {
        std::vector<uint8_t> image = BuildFixtureImage(c.program);
        image.resize(kExpectedPayloadOffset, 0);
        image.insert(image.end(), packed.begin() + kExpectedPayloadOffset, packed.end());
        WriteFileBytes(Image(), image);
        FileSource file;
        std::string error;
        ASSERT_TRUE(file.Open(Image(), &error)) << error;
        for (bool expectTable : {false, true}) {
            CheckOptions options;
            if (expectTable) {
                options.expectedTable = &kBuiltInTable;
                options.expectedTableName = "builtin.table";
                options.packageFolder = m_package;
            }
            PackageCheck verify = CheckPackage(&file, Image(), options);
            EXPECT_FALSE(verify.ok()) << c.name;
            EXPECT_EQ(verify.reached, PackageCheck::kProgram) << c.name;
            EXPECT_NE(verify.failure.find(c.expected), std::string::npos)
                << c.name << ": " << verify.failure;
            PackageCheck unpack =
                UnpackPackage(&file, Image(), options, m_temp / "unpacked", ToolPartials());
            EXPECT_EQ(unpack.failure, verify.failure) << c.name;
            EXPECT_FALSE(FileExists(m_temp / "unpacked")) << c.name;
        }
    }
}

}  // namespace
