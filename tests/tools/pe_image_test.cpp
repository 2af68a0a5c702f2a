// The PE reader on a minimal image built byte by byte: what it reads from a sound image, and that
// a malformed or truncated image is an error with a message, never a read outside the buffer
// (the sanitizers watch every read).
#include "pe_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "support/case_names.h"
#include "tool_fixtures.h"

namespace {

FixtureImageOptions ImageWithResources() {
    FixtureImageOptions options;
    options.importDlls = {"KERNEL32.dll", "USER32.dll", "msvcrt.dll"};
    options.timeDateStamp = 0x12345678;
    options.resources = {
        {kPeResourceIcon, 1, 1040, std::vector<uint8_t>(40, 0x11)},
        {kPeResourceIcon, 2, 1040, std::vector<uint8_t>(7, 0x22)},
        {kPeResourceGroupIcon, 101, 1040, {1, 2, 3}},
        {kPeResourceDialog, 103, 1033, {9}},
        {kPeResourceDialog, 103, 1040, {8, 8}},
    };
    return options;
}

TEST(PeImage, ReadsHeadersSectionsAndImports) {
    std::vector<uint8_t> bytes = BuildFixtureImage(ImageWithResources());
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
    EXPECT_EQ(image.importDlls,
              (std::vector<std::string>{"KERNEL32.dll", "USER32.dll", "msvcrt.dll"}));
}

TEST(PeImage, ReadsTheResourceTreeInOrder) {
    FixtureImageOptions options = ImageWithResources();
    std::vector<uint8_t> bytes = BuildFixtureImage(options);
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeImage(bytes.data(), bytes.size(), &image, &error)) << error;
    ASSERT_EQ(image.resources.size(), 5u);
    // Tree order: types ascending, then identifiers, then languages.
    const uint32_t expected[5][3] = {
        {3, 1, 1040}, {3, 2, 1040}, {5, 103, 1033}, {5, 103, 1040}, {14, 101, 1040}};
    for (int i = 0; i < 5; ++i) {
        const PeResource& r = image.resources[i];
        EXPECT_TRUE(r.type.name.empty() && r.id.name.empty());
        EXPECT_EQ(r.type.number, expected[i][0]) << "resource " << i;
        EXPECT_EQ(r.id.number, expected[i][1]) << "resource " << i;
        EXPECT_EQ(r.language, expected[i][2]) << "resource " << i;
    }
    const PeResource* dialog = FindPeResource(image, kPeResourceDialog, 103, 1040);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->data, (std::vector<uint8_t>{8, 8}));
    const PeResource* icon = FindPeResource(image, kPeResourceIcon, 1, 1040);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->data, std::vector<uint8_t>(40, 0x11));
    EXPECT_EQ(FindPeResource(image, kPeResourceIcon, 1, 1033), nullptr);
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
    std::vector<uint8_t> bytes = BuildFixtureImage(ImageWithResources());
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
    std::vector<uint8_t> sound = BuildFixtureImage(ImageWithResources());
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

TEST(PeImage, AResourceTreeWideEnoughToVisitForEverIsRefused) {
    // 2000 type entries all point at one identifier directory whose 2000 entries all point at
    // one empty language directory: a 32 KB tree that a naive walk would enter 4 million times.
    const uint32_t wide = 16 + 8 * 2000;
    FixtureImageOptions options;
    options.resources = {{kPeResourceIcon, 1, 1040, {1}}};
    options.sectionRawSize = 0x400 + 2 * wide + 16;
    std::vector<uint8_t> bytes = BuildFixtureImage(options);
    const uint32_t root = 0x600, identifiers = root + wide, languages = identifiers + wide;
    for (uint32_t dir : {root, identifiers}) {
        Put16(&bytes, dir + 12, 0);
        Put16(&bytes, dir + 14, 2000);
        for (uint32_t i = 0; i < 2000; ++i) {
            Put32(&bytes, dir + 16 + 8 * i, i + 1);
            Put32(&bytes, dir + 20 + 8 * i, 0x80000000u | (dir == root ? wide : 2 * wide));
        }
    }
    std::fill(bytes.begin() + languages, bytes.begin() + languages + 16, 0);
    Put32(&bytes, FixtureDirectoryOffset(2) + 4, 2 * wide + 16);
    PeImage image;
    std::string error;
    EXPECT_FALSE(ReadPeImage(bytes.data(), bytes.size(), &image, &error));
    EXPECT_NE(error.find("more than 4096 directories"), std::string::npos) << "got " << error;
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
    {"ImportTableOutsideEverySection",
     [](std::vector<uint8_t>* b) { Put32(b, FixtureDirectoryOffset(1), 0x900000); },
     "import descriptor 0 at RVA 0x900000 lies outside the file"},
    {"ImportNameOutsideEverySection", [](std::vector<uint8_t>* b) { Put32(b, 0x200 + 12, 0x5000); },
     "DLL name at RVA 0x5000"},
    {"ImportNameNeverEnds",
     [](std::vector<uint8_t>* b) {
         // The first DLL name runs on to the last byte of the file without a terminator.
         uint32_t nameRva = 0x1000 + static_cast<uint32_t>(b->size()) - 0x200 - 1;
         Put32(b, 0x200 + 12, nameRva);
         b->back() = 'A';
     },
     "DLL name at RVA"},
    {"CertificatePastTheEnd",
     [](std::vector<uint8_t>* b) {
         Put32(b, FixtureDirectoryOffset(4), static_cast<uint32_t>(b->size()) - 4);
         Put32(b, FixtureDirectoryOffset(4) + 4, 8);
     },
     "certificate table at offset"},
    {"ResourceRootOutsideEverySection",
     [](std::vector<uint8_t>* b) { Put32(b, FixtureDirectoryOffset(2), 0x800000); },
     "resource directory at RVA 0x800000 lies outside"},
    {"ResourceEntryCountTooLarge", [](std::vector<uint8_t>* b) { Put16(b, 0x600 + 14, 0x7fff); },
     "entries runs past the resources"},
    {"ResourceTypeEntryIsData",
     [](std::vector<uint8_t>* b) {
         uint32_t target = (*b)[0x600 + 20] | ((*b)[0x600 + 21] << 8);
         Put32(b, 0x600 + 20, target);  // directory bit cleared
     },
     "is data at level 0, expected a directory"},
    {"ResourceTreeLoopsBackToTheRoot",
     [](std::vector<uint8_t>* b) {
         // The first language directory's entry points back at the root directory: a cycle.
         uint32_t typeDir = ((*b)[0x600 + 20] | ((*b)[0x600 + 21] << 8));
         uint32_t idDir = ((*b)[0x600 + typeDir + 20] | ((*b)[0x600 + typeDir + 21] << 8));
         Put32(b, 0x600 + idDir + 20, 0x80000000u);
     },
     "fourth level of directory"},
    {"ResourceDataOutsideTheFile",
     [](std::vector<uint8_t>* b) {
         uint32_t typeDir = ((*b)[0x600 + 20] | ((*b)[0x600 + 21] << 8));
         uint32_t idDir = ((*b)[0x600 + typeDir + 20] | ((*b)[0x600 + typeDir + 21] << 8));
         uint32_t entry = ((*b)[0x600 + idDir + 20] | ((*b)[0x600 + idDir + 21] << 8));
         Put32(b, 0x600 + entry + 4, 0x10000000);  // size far past the end
     },
     "resource data at RVA"},
    {"ResourceNameOutsideTheResources",
     [](std::vector<uint8_t>* b) { Put32(b, 0x600 + 16, 0x80000000u | 0x7ffffff0u); },
     "resource name at"},
};

class PeImageMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(PeImageMalformed, IsAnErrorNamingTheFault) {
    std::vector<uint8_t> bytes = BuildFixtureImage(ImageWithResources());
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
