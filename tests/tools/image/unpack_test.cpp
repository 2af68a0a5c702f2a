// Unpack through the library call the pack_image tool makes: the same faults as verify with
// nothing written, the same files as were packed, and a folder that appears whole or not at all.
#include "image/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

#include "damage_cases.h"
#include "image/check.h"
#include "package_fixture.h"
#include "payload/payload_table.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"

// Unpack checks the image as verify does while it writes: the same fault, and no folder. It
// compares with no folder, so the rows that damage only the folder's side are not its own.
class UnpackDamaged : public PackFixture, public testing::WithParamInterface<DamageCase> {};

std::vector<DamageCase> ImageDamage() {
    std::vector<DamageCase> rows;
    for (const DamageCase& row : DamageCases()) {
        if (!row.compareFolder) rows.push_back(row);
    }
    return rows;
}

TEST_P(UnpackDamaged, NamesTheSameFaultAsVerifyAndWritesNothing) {
    std::vector<uint8_t> image = PackGood();
    GetParam().damage(&image, m_package);
    WriteFileBytes(Image(), image);
    std::string verifyFailure = CheckImageFile(Image(), "").failure;
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        PackageCheck check = UnpackImageFile(Image(), m_out + "/unpacked");
        EXPECT_EQ(check.failure, verifyFailure);
        EXPECT_EQ(ListNames(m_out), std::vector<std::string>{"image.exe"})
            << "expected no folder and no temporary file or folder";
    }
}

INSTANTIATE_MORE_NAMED_CASES(Cases, UnpackDamaged, DamageCase, testing::ValuesIn(ImageDamage()));

namespace {

TEST_F(PackFixture, UnpackAfterPackGivesTheSameFilesWithEitherKindOfTemporaryFile) {
    PackGood();
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        std::string folder = m_temp / (kind == TemporaryKind::kNamed ? "named" : "unnamed");
        PackageCheck check = UnpackImageFile(Image(), folder);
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
        PackageCheck check = UnpackImageFile(Image(), c.folder);
        EXPECT_NE(check.failure.find(c.expected), std::string::npos)
            << c.name << ": " << check.failure;
        EXPECT_EQ(SnapshotTree(m_temp.path()), before) << c.name;
    }
    mkdir((m_temp / "empty").c_str(), 0755);
    EXPECT_TRUE(UnpackImageFile(Image(), m_temp / "empty").ok()) << "an empty folder is taken";
}

TEST_F(PackFixture, AnUnpackThatFailsHalfwayLeavesNothing) {
    PackGood();
    for (TemporaryKind kind : kTemporaryKinds) {
        ScopedTemporaryKind temporary(kind);
        // data1.cab, 547865 bytes, cannot be written whole.
        int refusedAsExpected = WithFileSizeLimit([&] {
            std::string failure = UnpackImageFile(Image(), m_out + "/unpacked").failure;
            return failure.find("out/unpacked: cannot write data1.cab: File too large") !=
                   std::string::npos;
        });
        EXPECT_EQ(refusedAsExpected, 0) << "expected the refusal naming data1.cab";
        EXPECT_EQ(ListNames(m_out), std::vector<std::string>{"image.exe"});
    }
}

TEST_F(PackFixture, ASignedImageUnpacksToTheSameFiles) {
    WriteFileBytes(Image(), WithCertificateTable(PackGood(), 1200));
    ASSERT_TRUE(UnpackImageFile(Image(), m_temp / "unpacked").ok());
    EXPECT_EQ(SnapshotTree(m_temp / "unpacked"), SnapshotTree(m_package));
}

}  // namespace
