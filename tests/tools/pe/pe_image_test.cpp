// The PE reader's headers on a minimal image built byte by byte: what it reads from a sound image,
// and that a malformed or truncated image is an error with a message, never a read outside the
// buffer (the sanitizers watch every read). The truncation and one-byte walks read the tables too.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "pe/pe_tables.h"
#include "support/host/case_names.h"
#include "support/host/pe_builder.h"
#include "support/host/pe_reading.h"

namespace {

TEST(PeImage, ReadsHeadersAndSections) {
    std::vector<uint8_t> bytes = BuildFixtureImage(FixtureImageWithResources());
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeImage(bytes.data(), bytes.size(), &image, &error)) << error;
    EXPECT_EQ(image.machine, kPeMachineI386);
    EXPECT_EQ(image.optionalMagic, kPeMagicPe32);
    EXPECT_EQ(image.subsystem, kPeSubsystemGui);
    EXPECT_EQ(image.timeDateStamp, 0x12345678u);
    EXPECT_EQ(image.headersSize, 0x200u);
    ASSERT_EQ(image.sections.size(), 1u);
    EXPECT_EQ(image.sections[0].name, ".rdata");
    EXPECT_EQ(image.sections[0].rawOffset, 0x200u);
    EXPECT_EQ(image.imageEnd, bytes.size());  // the image ends with its section
    EXPECT_EQ(image.securityOffset, 0u);
    EXPECT_EQ(image.securitySize, 0u);
}

TEST(PeImage, ReadsTheCertificateTableAsAFileOffset) {
    std::vector<uint8_t> bytes = BuildFixtureImage();
    uint32_t certificate = static_cast<uint32_t>(bytes.size());
    bytes.resize(bytes.size() + 24, 0xcc);
    Put32(&bytes, FixtureDirectoryOffset(4), certificate);
    Put32(&bytes, FixtureDirectoryOffset(4) + 4, 24);
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeImage(bytes.data(), bytes.size(), &image, &error)) << error;
    EXPECT_EQ(image.securityOffset, certificate);
    EXPECT_EQ(image.securitySize, 24u);
    EXPECT_EQ(image.imageEnd, certificate);  // the certificate lies outside the image
}

TEST(PeImage, EveryTruncationIsAnErrorAndNeverAnOverread) {
    std::vector<uint8_t> bytes = BuildFixtureImage(FixtureImageWithResources());
    for (size_t length = 0; length < bytes.size(); ++length) {  // ends below the full image
        // A copy of exactly `length` bytes, so that ASan sees any read past it.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
        PeImage image;
        std::string error;
        EXPECT_FALSE(ReadPeImage(cut.data(), cut.size(), &image, &error))
            << "cut to " << length << " of " << bytes.size() << " bytes";
        EXPECT_FALSE(error.empty()) << "cut to " << length << " bytes";
    }
}

TEST(PeImage, AnyOneByteChangeReadsOrFailsWithAMessage) {
    std::vector<uint8_t> sound = BuildFixtureImage(FixtureImageWithResources());
    for (size_t at = 0; at < sound.size(); ++at) {  // ends after the last byte
        for (uint8_t value : {uint8_t{0xff}, static_cast<uint8_t>(sound[at] ^ 0x80)}) {
            std::vector<uint8_t> bytes = sound;
            bytes[at] = value;
            PeImage image;
            std::string error;
            if (!ReadPeImage(bytes.data(), bytes.size(), &image, &error)) {
                EXPECT_FALSE(error.empty()) << "byte " << at << " changed";
            }
        }
    }
}

struct MalformedCase {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> damage;
    const char* expectedMessage;  // a part of the error message
};

// Offsets inside the fixture: the PE header at 0x40, the section row at 0x138, the section's
// data at 0x200 (RVA 0x1000) and the resource root at 0x600 (RVA 0x1400).
const MalformedCase kMalformedCases[] = {
    {"NoMzSignature", [](std::vector<uint8_t>* b) { (*b)[0] = 'X'; }, "no MZ signature"},
    {"PeOffsetPastTheEnd", [](std::vector<uint8_t>* b) { Put32(b, 0x3c, 0x7fffffff); },
     "points past the end"},
    {"NoPeSignature", [](std::vector<uint8_t>* b) { (*b)[0x41] = 'X'; },
     "expected 50 45 00 00, got 50 58 00 00"},
    {"UnknownOptionalMagic", [](std::vector<uint8_t>* b) { Put16(b, 0x58, 0x107); },
     "expected 0x10b (PE32) or 0x20b (PE32+), got 0x107"},
    {"OptionalHeaderTooSmall", [](std::vector<uint8_t>* b) { Put16(b, 0x54, 40); },
     "optional header is cut short"},
    {"TooManySections", [](std::vector<uint8_t>* b) { Put16(b, 0x46, 0xffff); },
     "section count: expected at most 96, got 65535"},
    {"SectionDataPastTheEnd", [](std::vector<uint8_t>* b) { Put32(b, 0x138 + 16, 0x100000); },
     "runs past the end of the file"},
    {"SectionOffsetWraps", [](std::vector<uint8_t>* b) { Put32(b, 0x138 + 20, 0xfffffe00); },
     "runs past the end of the file"},
    {"CertificatePastTheEnd",
     [](std::vector<uint8_t>* b) {
         Put32(b, FixtureDirectoryOffset(4), static_cast<uint32_t>(b->size()) - 4);
         Put32(b, FixtureDirectoryOffset(4) + 4, 8);
     },
     "certificate table at offset"},
};

class PeImageMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(PeImageMalformed, IsAnErrorNamingTheFault) {
    std::vector<uint8_t> bytes = BuildFixtureImage(FixtureImageWithResources());
    GetParam().damage(&bytes);
    PeImage image;
    std::string error;
    EXPECT_FALSE(ReadPeImage(bytes.data(), bytes.size(), &image, &error));
    EXPECT_NE(error.find(GetParam().expectedMessage), std::string::npos) << error;
}

INSTANTIATE_NAMED_CASES(Cases, PeImageMalformed, MalformedCase, testing::ValuesIn(kMalformedCases));

TEST(PeImage, ReadsAPe32PlusHeaderForItsFields) {
    FixtureImageOptions options;
    options.machine = 0x8664;
    options.magic = kPeMagicPe32Plus;
    std::vector<uint8_t> bytes = BuildFixtureImage(options);
    PeImage image;
    std::string error;
    // The fixture's directories stand where PE32 has them, so a PE32+ reading finds no import
    // table there; what matters is that the header fields come out and nothing is overread.
    ReadPeImage(bytes.data(), bytes.size(), &image, &error);
    EXPECT_EQ(image.machine, 0x8664);
    EXPECT_EQ(image.optionalMagic, kPeMagicPe32Plus);
    EXPECT_EQ(PeMachineName(image.machine), "x64");
}

}  // namespace
