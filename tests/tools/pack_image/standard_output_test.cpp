// A standard output that cannot be written: a write error, with its own exit status, and no text
// in any file.

#include <gtest/gtest.h>

#include <filesystem>

#include "cli_fixture.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"

namespace {

struct LostOutputCase {
    const char* name;
    const char* args;
    int exitCode;
    const char* failedLine;  // what standard error says before the write error, or ""
};

const LostOutputCase kLostOutputs[] = {
    {"Pack", "pack --program program.exe --package pkg --out out/again.exe", 1, ""},
    {"Verify", "verify out/image.exe", 1, ""},
    {"VerifyOfABadImage", "verify program.exe", 1,
     "pack_image: verify: FAILED: program.exe: carries no program image record; pack it again\n"},
    {"VerifyRows", "verify --rows out/image.exe", 1, ""},
    {"Unpack", "unpack out/image.exe unpacked", 1, ""},
    {"Table", "table", 1, ""},
    {"Version", "--version", 1, ""},
    {"Help", "--help", 2, ""},
    {"HelpOfACommand", "pack --help", 2, ""},
};

class LostOutput : public UserFiles, public testing::WithParamInterface<LostOutputCase> {};

TEST_P(LostOutput, IsAWriteErrorWithItsOwnExitStatus) {
    const LostOutputCase& c = GetParam();
    PackGood();
    // A full disk's device of the test's own, and standard output closed.
    if (!Prepare(m_temp.path(), "mknod full c 1 7")) GTEST_SKIP() << "mknod needs root";
    ToolRun full = RunWithStandardOutput(m_temp.path(), Words(c.args), "full");
    EXPECT_EQ(full.exitCode, c.exitCode);
    EXPECT_EQ(full.err,
              std::string(c.failedLine) + "pack_image: write error: No space left on device\n");
    std::filesystem::remove_all(m_temp / "unpacked");
    ToolRun closed = RunWithStandardOutput(m_temp.path(), Words(c.args), "");
    EXPECT_EQ(closed.exitCode, c.exitCode);
    EXPECT_EQ(closed.err,
              std::string(c.failedLine) + "pack_image: write error: Bad file descriptor\n");
    EXPECT_TRUE(ReadFileBytes(m_temp / "out/image.exe") ==
                    ReadFileBytes(m_temp / "out/again.exe") ||
                !FileExists(m_temp / "out/again.exe"))
        << "the image holds no stray text";
}

INSTANTIATE_NAMED_CASES(Cases, LostOutput, LostOutputCase, testing::ValuesIn(kLostOutputs));

}  // namespace
