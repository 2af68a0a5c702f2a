// The PE reader's import table and resource tree on a minimal image built byte by byte: the DLL
// names and resources it reads, and that malformed tables are errors naming the fault.
#include "pe/pe_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "support/host/case_names.h"
#include "support/host/pe_builder.h"
#include "support/host/pe_reading.h"

namespace {

TEST(PeTables, ReadsTheImportedDllNamesInOrder) {
    std::vector<uint8_t> bytes = BuildFixtureImage(FixtureImageWithResources());
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeImage(bytes.data(), bytes.size(), &image, &error)) << error;
    EXPECT_EQ(image.importDlls,
              (std::vector<std::string>{"KERNEL32.dll", "USER32.dll", "msvcrt.dll"}));
}

TEST(PeTables, ReadsTheResourceTreeInOrder) {
    FixtureImageOptions options = FixtureImageWithResources();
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
        EXPECT_TRUE(!r.type.named && !r.id.named);
        EXPECT_EQ(r.type.number, expected[i][0]) << "resource " << i;
        EXPECT_EQ(r.id.number, expected[i][1]) << "resource " << i;
        EXPECT_EQ(r.language, expected[i][2]) << "resource " << i;
    }
    auto dataOf = [&bytes](const PeResource* resource) {
        ByteView data = PeResourceData(bytes.data(), *resource);
        return std::vector<uint8_t>(data.data, data.data + data.size);
    };
    const PeResource* dialog = FindPeResource(image, kPeResourceDialog, 103, 1040);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dataOf(dialog), (std::vector<uint8_t>{8, 8}));
    const PeResource* icon = FindPeResource(image, kPeResourceIcon, 1, 1040);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(dataOf(icon), std::vector<uint8_t>(40, 0x11));
    EXPECT_EQ(FindPeResource(image, kPeResourceIcon, 1, 1033), nullptr);
}

// Entries that share one directory, one resource and one name are read as the file holds them:
// every resource is there, and each one's bytes and names are the file's own.
TEST(PeTables, AWideTreeOverOneResourceAndOneNameIsReadWhole) {
    for (uint16_t nameUnits : {uint16_t{0}, uint16_t{3000}}) {
        SCOPED_TRACE(nameUnits > 0 ? "named identifiers" : "numbered identifiers");
        std::vector<uint8_t> bytes = BuildWideResourceTree(64, 64, 72 * 1024, nameUnits);
        PeImage image;
        std::string error;
        ASSERT_TRUE(ReadPeImage(bytes.data(), bytes.size(), &image, &error)) << error;
        ASSERT_EQ(image.resources.size(), 4096u);
        const PeResource& last = image.resources.back();
        EXPECT_EQ(last.language, 1024u + 63);
        ByteView data = PeResourceData(bytes.data(), last);
        ASSERT_EQ(data.size, 72u * 1024);
        EXPECT_EQ(data.data[1000], static_cast<uint8_t>(1000));
        EXPECT_EQ(last.id.named, nameUnits > 0);
        EXPECT_EQ(PeResourceName(bytes.data(), bytes.size(), last.id),
                  nameUnits > 0 ? std::string(nameUnits, 'n') : "");
    }
}

TEST(PeTables, AResourceTreeWideEnoughToVisitForEverIsRefused) {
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

struct MalformedTableCase {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> damage;
    const char* expectedMessage;  // a part of the error message
};

// Offsets inside the fixture: the section's data at 0x200 (RVA 0x1000), the import descriptors at
// its start and the resource root at 0x600 (RVA 0x1400).
const MalformedTableCase kMalformedTables[] = {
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

class PeTablesMalformed : public testing::TestWithParam<MalformedTableCase> {};

TEST_P(PeTablesMalformed, IsAnErrorNamingTheFault) {
    std::vector<uint8_t> bytes = BuildFixtureImage(FixtureImageWithResources());
    GetParam().damage(&bytes);
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeHeaders(bytes.data(), bytes.size(), bytes.size(), &image, &error)) << error;
    EXPECT_FALSE(ReadPeTables(bytes.data(), bytes.size(), &image, &error));
    EXPECT_NE(error.find(GetParam().expectedMessage), std::string::npos) << error;
}

INSTANTIATE_NAMED_CASES(Cases, PeTablesMalformed, MalformedTableCase,
                        testing::ValuesIn(kMalformedTables));

}  // namespace
