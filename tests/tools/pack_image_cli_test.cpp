// The pack_image command line as a user meets it: help, exit codes (0 done, 1 refused or failed,
// 2 usage) and what goes to the terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <ostream>

#include "tool_fixtures.h"

namespace {

// Runs pack_image through the shell and checks its exit code, stdout and stderr. The fixture
// prepares a temporary folder once per suite, and PackImage turns an argument string into a
// ToolRun with all three results. A parameterized test walks a table of help texts, usage errors
// and refusals, and a separate test packs an image and then verifies it. Inputs and captured
// output share the folder, so each run overwrites the output files of the run before.
struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

// A temporary folder with a program image, a package folder and a packed image of both.
class CommandLine : public testing::Test {
  protected:
    // GoogleTest calls this once for each suite built on the fixture, so CommandLine and the
    // instantiated CommandLineCase each work in a folder of their own.
    static void SetUpTestSuite() {
        s_temp = new TempFolder();
        mkdir((*s_temp / "pkg").c_str(), 0755);
        WriteFixturePackage(*s_temp / "pkg");
        WriteFileBytes(*s_temp / "program.exe", BuildFixtureImage());
    }
    static void TearDownTestSuite() {
        delete s_temp;
        s_temp = nullptr;
    }

    // Runs pack_image with `args` (a shell word list) inside the temporary folder.
    static ToolRun PackImage(const std::string& args) {
        // The cd comes first, so file names in `args` and both redirects resolve inside the
        // temporary folder; a relative PACK_IMAGE would be looked up there too. `args` stays
        // unquoted so that the shell splits it into words.
        std::string command =
            "cd '" + s_temp->path() + "' && '" PACK_IMAGE "' " + args + " >stdout.txt 2>stderr.txt";
        int status = system(command.c_str());
        // The -1 stands for a shell that did not exit normally; it matches no expected code, so
        // the test fails.
        ToolRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ""};
        std::vector<uint8_t> out = ReadFileBytes(*s_temp / "stdout.txt");
        std::vector<uint8_t> err = ReadFileBytes(*s_temp / "stderr.txt");
        run.out.assign(out.begin(), out.end());
        run.err.assign(err.begin(), err.end());
        return run;
    }

    static TempFolder* s_temp;
};

TempFolder* CommandLine::s_temp = nullptr;

struct CliCase {
    const char* name;
    const char* args;
    int exitCode;
    const char* expectedStdout;  // a part of it, or "" for empty
    const char* expectedStderr;  // a part of it, or "" for empty
};

// Usage errors expect 2 with the message on stderr, while a failed verify expects 1 with its
// verdict on stdout. In the Table row both ends of the range count: 979408 - 971217 + 1 = 8192,
// the size beside it.
const CliCase kCases[] = {
    {"Help", "--help", 0, "pack_image pack --program IMAGE --package DIR --out FILE", ""},
    {"HelpOfACommand", "verify --help", 0, "Exit status: 0 done, 1 refused", ""},
    {"NoCommand", "", 2, "", "say what to do: pack, verify or table\nTry 'pack_image --help'."},
    {"UnknownCommand", "unpack x", 2, "", "unknown command unpack"},
    {"PackWithoutOut", "pack --program program.exe --package pkg", 2, "",
     "pack needs --program IMAGE, --package DIR and --out FILE"},
    {"PackOptionWithoutValue", "pack --program", 2, "", "pack: --program needs a value"},
    {"PackOptionTwice", "pack --out a --out b", 2, "", "pack: --out given twice"},
    {"PackUnknownOption", "pack --level 9", 2, "", "pack: unknown argument --level"},
    {"VerifyWithoutImage", "verify", 2, "", "verify needs the package image to check"},
    {"VerifyTwoImages", "verify a.exe b.exe", 2, "", "verify: unexpected argument b.exe"},
    {"PackRefused", "pack --program program.exe --package missing --out x.exe", 1, "",
     "pack_image: refused: missing: cannot open the package folder: No such file or directory\n"},
    {"VerifyRefusesAProgramWithoutPayload", "verify program.exe", 1,
     "FAILED: no payload: the file ends at byte 1024", ""},
    {"Table", "table", 0, "11  _ISDEL.EXE          8192    971217..979408", ""},
};

class CommandLineCase : public CommandLine, public testing::WithParamInterface<CliCase> {};

TEST_P(CommandLineCase, ExitsAndSpeaksAsDocumented) {
    const CliCase& c = GetParam();
    ToolRun run = PackImage(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    // An empty expectation needs its own branch: find("") succeeds on any text, so it would let
    // unexpected output pass.
    if (*c.expectedStdout == 0) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_NE(run.out.find(c.expectedStdout), std::string::npos)
            << "expected stdout to contain \"" << c.expectedStdout << "\", got:\n"
            << run.out;
    }
    if (*c.expectedStderr == 0) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.expectedStderr), std::string::npos)
            << "expected stderr to contain \"" << c.expectedStderr << "\", got:\n"
            << run.err;
    }
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

// The name becomes part of the test's name, so each row of kCases needs a unique one made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CliCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CommandLine, PacksThenVerifiesWithExitZero) {
    ToolRun pack = PackImage("pack --program program.exe --package pkg --out image.exe");
    // Stops here on failure, since the verify below needs the image.exe that this run writes.
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_EQ(pack.out,
              "pack_image: wrote image.exe (program image padded to 81920, 15 package "
              "files)\n");
    ToolRun verify = PackImage("verify image.exe --package pkg");
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    // The leading line feed demands that OK starts a line and that at least one line comes before
    // it.
    EXPECT_NE(verify.out.find("\nOK: "), std::string::npos) << verify.out;
    EXPECT_EQ(verify.err, "");
}

}  // namespace
