// Files of gigabytes, made sparse, and program images whose small tables stand for much more:
// checked in bounded memory without reading them all.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "cli_fixture.h"
#include "support/expected/expected_layout.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"

namespace {

// One large file, made sparse so that it costs no disk: how to make it, the command, and a part
// of what the tool must say.
struct LargeCase {
    const char* name;
    std::function<void(const std::string& folder, const std::vector<uint8_t>& image)> make;
    const char* args;
    std::string expected;  // in stdout or stderr
};

const uint64_t kLarge = 3000000000ull;

void MakeSparse(const std::string& path, const std::vector<uint8_t>& start) {
    WriteFileBytes(path, start);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kLarge)), 0) << path;
}

const LargeCase kLargeCases[] = {
    {"VerifyOfAnImageFollowedByGigabytes",
     [](const std::string& folder, const std::vector<uint8_t>& image) {
         MakeSparse(folder + "/large.exe", image);
     },
     "verify large.exe", "bytes follow the stream"},
    {"UnpackOfThatImage",
     [](const std::string& folder, const std::vector<uint8_t>& image) {
         MakeSparse(folder + "/large.exe", image);
     },
     "unpack large.exe unpacked", "bytes follow the stream"},
    {"VerifyOfGigabytesOfZeros",
     [](const std::string& folder, const std::vector<uint8_t>&) {
         MakeSparse(folder + "/large.exe", {});
     },
     "verify large.exe", "no MZ signature"},
    {"VerifyOfAProgramFollowedByGigabytesOfZeros",
     [](const std::string& folder, const std::vector<uint8_t>& image) {
         // The packed image's program part, with its record, and zeros where its payload was.
         MakeSparse(folder + "/large.exe",
                    std::vector<uint8_t>(image.begin(), image.begin() + kExpectedPayloadOffset));
     },
     "verify large.exe",
     "payload: zlib header at " + std::to_string(kExpectedPayloadOffset) +
         ": expected 78 9C, got 00 00"},
    {"PackOfAProgramOfGigabytes",
     [](const std::string& folder, const std::vector<uint8_t>&) {
         MakeSparse(folder + "/program.exe", BuildFixtureImage(CarryingBuiltInTable()));
     },
     "pack --program program.exe --package pkg --out out/new.exe",
     "size: expected at most " + std::to_string(kExpectedPayloadOffset) +
         " bytes (where the payload starts), got 3000000000"},
    // 64 identifiers with 64 languages each, all one resource of 72 KiB: 288 MiB if each were
    // copied. The whole tree is read before the program part is found to carry no record.
    {"VerifyOfAProgramWithAWideResourceTree",
     [](const std::string& folder, const std::vector<uint8_t>&) {
         WriteFileBytes(folder + "/wide.exe", BuildWideResourceTree(64, 64, 72 * 1024, 0));
     },
     "verify wide.exe", "wide.exe: carries no program image record"},
    // The same with every identifier named by one name of 30000 units.
    {"VerifyOfAProgramWithAWideTreeOfLongNames",
     [](const std::string& folder, const std::vector<uint8_t>&) {
         WriteFileBytes(folder + "/named.exe", BuildWideResourceTree(64, 64, 16, 30000));
     },
     "verify named.exe", "named.exe: carries no program image record"},
    {"PackOfAPackageFileOfGigabytes",
     [](const std::string& folder, const std::vector<uint8_t>&) {
         MakeSparse(folder + "/pkg/data1.cab", {});
     },
     "pack --program program.exe --package pkg --out out/new.exe",
     "pkg/data1.cab: size: expected 547865 bytes, got 3000000000"},
};

class LargeFile : public UserFiles, public testing::WithParamInterface<LargeCase> {};

TEST_P(LargeFile, IsCheckedInBoundedMemoryWithoutReadingItAll) {
    std::vector<uint8_t> image = PackGood();
    ToolRun baseline = Run("verify out/image.exe");
    ASSERT_EQ(baseline.exitCode, 0) << baseline.out;
    GetParam().make(m_temp.path(), image);
    ToolRun run = Run(GetParam().args);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(GetParam().expected), std::string::npos)
        << run.out << run.err;
    // The figure this test exists for; the bound leaves room for the sanitizers' own memory.
    printf("%s: peak RSS %.1f MiB (%.1f MiB verifying a normal image), %.2f s\n", GetParam().args,
           run.peakKib / 1024.0, baseline.peakKib / 1024.0, run.seconds);
    RecordProperty("peak_rss_kib", std::to_string(run.peakKib));
    EXPECT_LT(run.peakKib, baseline.peakKib + 16 * 1024)
        << "expected memory that does not grow with the file";
    EXPECT_FALSE(FileExists(m_temp / "unpacked"));
    EXPECT_EQ(ListNames(m_temp / "out"), std::vector<std::string>{"image.exe"});
}

INSTANTIATE_NAMED_CASES(Cases, LargeFile, LargeCase, testing::ValuesIn(kLargeCases));

}  // namespace
