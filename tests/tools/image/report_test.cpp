// The printed report of a check and the package table: the files' columns, the signature, the
// verdict.
#include "image/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/check.h"
#include "package_fixture.h"
#include "payload/payload_table.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"

namespace {

TEST_F(PackFixture, RoundTripVerifiesAndListsEveryStretch) {
    PackGood();
    PackageCheck check = CheckImageFile(Image(), m_package);
    EXPECT_TRUE(check.ok()) << check.failure;
    EXPECT_FALSE(check.signed_);
    std::string text = FormatPackageReport(check);
    std::string rows = Squeeze(text);
    // Two rows the layout names: _ISDEL.EXE is bytes 971217..979408, SETUP.INI 614472..614501.
    EXPECT_NE(rows.find("11 _ISDEL.EXE 8192 971217..979408 complete, same"), std::string::npos)
        << text;
    EXPECT_NE(rows.find("7 SETUP.INI 30 614472..614501 complete, same"), std::string::npos) << text;
    EXPECT_NE(rows.find("total 1222194"), std::string::npos) << text;
    EXPECT_NE(text.find("\nOK"), std::string::npos) << text;
}

TEST_F(PackFixture, ASignatureIsReportedWithItsPlaceAndTheVerdictNamesTheSigner) {
    std::vector<uint8_t> image = Signed(PackGood());
    WriteFileBytes(Image(), image);
    PackageCheck check = CheckImageFile(Image(), m_package);
    EXPECT_TRUE(check.ok()) << check.failure;
    std::string text = FormatPackageReport(check);
    const uint32_t size = CertificateTableSize(image);
    EXPECT_NE(text.find("Authenticode certificate table at " + std::to_string(image.size() - size) +
                        ", " + std::to_string(size) + " bytes"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("signed by CN=Package image test signer; its SHA256 digest of the image\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("matches and the signature verifies with its certificate\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nOK (signed by CN=Package image test signer): "), std::string::npos)
        << text;
}

// The lines of `text`, each without its line feed; a text that does not end in one gets a last
// line "(no line feed at the end)".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    if (at < text.size()) lines.push_back("(no line feed at the end)");
    return lines;
}

// A path of any length, and a failure that names it, keep every line of the report whole: the
// heading names the image, the verdict is the last line.
TEST_F(PackFixture, APathOfAnyLengthKeepsEveryLineWhole) {
    PackGood();
    const std::string path = "/" + std::string(650, 'p') + "/" + std::string(3000, 'q') + ".exe";
    PackageCheck sound = CheckImageFile(Image(), "");
    ASSERT_TRUE(sound.ok()) << sound.failure;
    sound.imagePath = path;
    std::vector<std::string> lines = Lines(FormatPackageReport(sound));
    EXPECT_EQ(lines.front(),
              "Package image " + path + ", " + std::to_string(sound.fileSize) + " bytes");
    EXPECT_EQ(lines.back().substr(0, 4), "OK: ") << lines.back();

    for (PackageCheck::Stage stage :
         {PackageCheck::kUnread, PackageCheck::kOpened, PackageCheck::kProgram}) {
        PackageCheck failed = sound;
        failed.reached = stage;
        failed.failure = path + ": carries no program image record; pack it again";
        lines = Lines(FormatPackageReport(failed));
        EXPECT_EQ(lines.back(), "FAILED: " + failed.failure) << "stage " << stage;
    }
}

TEST(PackageTable, ShowsTheFilesInTheReportsColumns) {
    std::string table = FormatPackageTable(kBuiltInTable);
    std::string rows = Squeeze(table);
    EXPECT_EQ(table.substr(0, table.find('\n')), "   #  file                size  inflated bytes");
    EXPECT_NE(rows.find("\n 0 SETUP.EXE "), std::string::npos) << table;
    EXPECT_NE(rows.find("\n 11 _ISDEL.EXE 8192 971217..979408\n"), std::string::npos) << table;
    EXPECT_NE(rows.find("\n 7 SETUP.INI 30 614472..614501\n"), std::string::npos) << table;
    EXPECT_NE(rows.find("\n total 1222194\n"), std::string::npos) << table;
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), kPayloadFileCount + 2) << table;

    // A check's report shows the same rows, each followed by what the check saw of the file.
    PackageCheck check;
    check.reached = PackageCheck::kPayloadHeader;
    check.table.rows.assign(kPayloadFiles, kPayloadFiles + kPayloadFileCount);
    check.files.assign(kPayloadFileCount, FileCheck{0, -1});
    std::string report = FormatPackageReport(check);
    size_t at = 0;
    for (size_t end = table.find('\n'); end != std::string::npos; end = table.find('\n', at)) {
        std::string line = table.substr(at, end - at);
        if (line.rfind("   #", 0) != 0) {
            EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
        }
        at = end + 1;
    }
}

}  // namespace
