// Names from outside with control characters and bytes that are not UTF-8, shown escaped in every
// message.

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "support/host/case_names.h"

namespace {

// A name with control characters and a byte that is not UTF-8, in each message that shows names.
struct HostileNameCase {
    const char* name;
    // A shell command run in the test's folder after PackGood; empty when the case needs none.
    const char* prepare;
    const char* args;
    int exitCode;
    const char* expected;  // in standard output or standard error
};

// A macro, so that it joins the string literals around it. The name must hold no blank and no
// shell syntax: Words splits the arguments at blanks, and Prepare gives the name to the shell
// unquoted.
#define HOSTILE "caf\xe9\x01\x1b[31mred"
#define HOSTILE_SHOWN "caf\\xe9\\x01\\x1b[31mred"

// Exit code 1 goes with a file or folder that is refused, 2 with an argument that is not known.
// The file x is there so that the unpack folder is not empty.
const HostileNameCase kHostileNames[] = {
    {"AFileInThePackageFolder", "touch pkg/" HOSTILE,
     "pack --program program.exe --package pkg "
     "--out out/new.exe",
     1, "pack_image: refused: pkg/" HOSTILE_SHOWN ": "},
    {"TheOutput", "mkfifo out/" HOSTILE,
     "pack --program program.exe --package pkg --out out/" HOSTILE, 1,
     "pack_image: refused: out/" HOSTILE_SHOWN ": expected a regular file, got a named pipe\n"},
    {"TheWrittenOutput", "", "pack --program program.exe --package pkg --out out/" HOSTILE, 0,
     "pack_image: wrote out/" HOSTILE_SHOWN " (program image"},
    {"TheImageToVerify", "", "verify " HOSTILE, 1,
     "FAILED: " HOSTILE_SHOWN ": cannot open: No such file or directory\n"},
    {"TheImageInTheReport", "cp program.exe " HOSTILE, "verify " HOSTILE, 1,
     "Package image " HOSTILE_SHOWN ", "},
    {"TheUnpackFolder", "mkdir " HOSTILE " && touch " HOSTILE "/x", "unpack out/image.exe " HOSTILE,
     1, "pack_image: unpack: nothing written to " HOSTILE_SHOWN "\n"},
    {"AnUnknownArgument", "", "pack --" HOSTILE, 2,
     "pack_image: pack: unknown argument --" HOSTILE_SHOWN "\n"},
};

class HostileName : public UserFiles, public testing::WithParamInterface<HostileNameCase> {};

TEST_P(HostileName, IsShownEscaped) {
    const HostileNameCase& c = GetParam();
    // Packed before the case is prepared, since TheUnpackFolder needs out/image.exe.
    PackGood();
    ASSERT_TRUE(*c.prepare == 0 || Prepare(m_temp.path(), c.prepare)) << c.prepare;
    ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // Pack refuses on standard error and verify gives its verdict on standard output, so both are
    // searched as one text.
    std::string said = run.out + run.err;
    EXPECT_NE(said.find(c.expected), std::string::npos) << said;
    // The expected part can be right while another message shows the name raw, so this looks
    // through the whole output.
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";
}

INSTANTIATE_NAMED_CASES(Cases, HostileName, HostileNameCase, testing::ValuesIn(kHostileNames));

}  // namespace
