// The pack_image command line as a user meets it: help, exit codes (0 done, 1 refused or failed,
// 2 usage), what goes to the terminal, and the one line of each refusal. What each refusal says
// is tested on the library calls (the tests of tools/image and tools/package).

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "support/expected/expected_layout.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"

namespace {

struct CliCase {
    const char* name;
    // One string for the whole command line, which cannot express an empty word; the test for
    // empty operands passes a list of words instead. An empty string gives no words, as in the
    // NoCommand row.
    const char* args;
    int exitCode;
    // Searched for in the output after Squeeze, so it has to be written in squeezed form. Line
    // breaks survive that, and a leading "\n" ties the text to the start of a line.
    const char* expectedStdout;  // a part of it, or "" for empty
    // Searched for in the raw text, without Squeeze, so spaces count as they are.
    const char* expectedStderr;  // a part of it, or "" for empty
};

// No row has a packed image to work on: program.exe stands in as an image without a record.
// Several rows also fix the order of checks. Unpacking program.exe into pkg reports the full
// folder, not the missing record, and "--out a --out b" reports the repeat, not the missing
// options. The rows with 0 and 257 jobs sit just outside the range 1 to 256, with the other
// options complete so that only --jobs is wrong. In the table row the range includes both ends:
// 971217 + 8192 - 1 = 979408.
const CliCase kCases[] = {
    {"Help", "--help", 0, "pack_image pack --program IMAGE --package DIR --out FILE", ""},
    {"HelpOfACommand", "verify --help", 0, "Exit status: 0 done, 1 refused", ""},
    {"HelpNamesUnpack", "--help", 0, "pack_image unpack IMAGE DIR", ""},
    {"HelpSaysWhatHappensToTheUsersFiles", "--help", 0, "never write over an input", ""},
    {"NoCommand", "", 2, "",
     "say what to do: pack, verify, unpack or table\nTry 'pack_image --help'."},
    {"UnknownCommand", "unzip x", 2, "", "unknown command unzip"},
    {"PackWithoutOut", "pack --program program.exe --package pkg", 2, "",
     "pack needs --program IMAGE, --package DIR and --out FILE"},
    {"PackOptionWithoutValue", "pack --program", 2, "", "pack: --program needs a value"},
    {"PackOptionTwice", "pack --out a --out b", 2, "", "pack: --out given twice"},
    {"PackUnknownOption", "pack --level 9", 2, "", "pack: unknown argument --level"},
    {"PackJobsWithoutValue", "pack --jobs", 2, "", "pack: --jobs needs a value"},
    {"PackJobsZero", "pack --program program.exe --package pkg --out out/x.exe --jobs 0", 2, "",
     "pack: --jobs takes a number of threads from 1 to 256, got 0"},
    {"PackJobsNotANumber", "pack --program program.exe --package pkg --out out/x.exe --jobs all", 2,
     "", "pack: --jobs takes a number of threads from 1 to 256, got all"},
    {"PackJobsNegative", "pack --program program.exe --package pkg --out out/x.exe --jobs -4", 2,
     "", "pack: --jobs takes a number of threads from 1 to 256, got -4"},
    {"PackJobsOverTheLimit", "pack --program program.exe --package pkg --out out/x.exe --jobs 257",
     2, "", "pack: --jobs takes a number of threads from 1 to 256, got 257"},
    {"PackJobsTwice", "pack --jobs 2 --jobs 3", 2, "", "pack: --jobs given twice"},
    {"HelpNamesJobs", "--help", 0, "[--jobs N]", ""},
    {"VerifyWithoutImage", "verify", 2, "", "verify needs the package image to check"},
    {"VerifyTwoImages", "verify a.exe b.exe", 2, "", "verify: unexpected argument b.exe"},
    {"UnpackWithoutFolder", "unpack out/image.exe", 2, "",
     "unpack needs the package image and a new folder"},
    {"UnpackThreeOperands", "unpack a b c", 2, "", "unpack: unexpected argument c"},
    {"PackRefused", "pack --program program.exe --package missing --out x.exe", 1, "",
     "pack_image: refused: missing: cannot open the package folder: No such file or directory\n"},
    // A FAILED verdict also goes to standard error, in one line naming the image and the fault.
    {"VerifyRefusesALauncherThatWasNeverPacked", "verify program.exe", 1,
     "FAILED: program.exe: carries no program image record; pack it again",
     "pack_image: verify: FAILED: program.exe: carries no program image record; pack it again\n"},
    {"UnpackRefusesALauncherThatWasNeverPacked", "unpack program.exe new", 1,
     "FAILED: program.exe: carries no program image record; pack it again",
     "pack_image: unpack: FAILED: program.exe: carries no program image record; pack it again\n"
     "pack_image: unpack: nothing written to new\n"},
    {"VerifyRowsOfALauncherThatWasNeverPacked", "verify --rows program.exe", 1,
     "signature none\nverdict failed\n",
     "pack_image: verify: FAILED: program.exe: carries no program image record; pack it again\n"},
    {"VerifyRowsOfAMissingImage", "verify --rows missing.exe", 1,
     "image-sha256 -\nsignature none\nverdict failed\n",
     "pack_image: verify: FAILED: missing.exe: cannot open: No such file or directory\n"},
    {"Version", "--version", 0, "pack_image 1.0.0 (commit ", ""},
    {"VersionWithAnArgument", "--version verify", 2, "", "--version takes no argument, got verify"},
    {"UnpackRefusesAFolderThatIsNotEmpty", "unpack program.exe pkg", 1,
     "FAILED: pkg: exists and is not empty", "nothing written to pkg"},
    {"Table", "table", 0, "11 _ISDEL.EXE 8192 971217..979408", ""},
    {"HelpNamesTheTableFile", "--help", 0, "pack_image table --from DIR", ""},
    {"TableFileOfAFolder", "table --from pkg", 0, "59904 SETUP.EXE\n106 DATA.TAG\n", ""},
    {"TableFromAMissingFolder", "table --from missing", 1, "",
     "pack_image: refused: missing: cannot open the release folder: No such file or directory\n"},
    {"TableFromAFolderWithASubfolder", "table --from .", 1, "",
     "pack_image: refused: ./out: a folder: a package holds plain files only\n"},
    {"TableOfAFileThatIsNoTableFile", "table --table program.exe", 1, "",
     "pack_image: refused: program.exe:1: expected the size in bytes"},
    {"TableFromAndTableAtOnce", "table --from pkg --table t", 2, "",
     "table takes --from DIR or --table FILE, not both"},
    {"TableUnknownOption", "table --out t", 2, "", "table: unknown argument --out"},
    {"TableRowsForScripts", "table --rows", 0, "\nrow 59904 SETUP.EXE\nrow 106 DATA.TAG\n", ""},
    {"TableRowsOfAFolder", "table --from pkg --rows", 0, "\nrow 45288 _user1.cab\n", ""},
    {"TableRowsTwice", "table --rows --rows", 2, "", "table: --rows given twice"},
    {"PackForAMissingTableFile", "pack --program program.exe --package pkg --out x --table t", 1,
     "", "pack_image: refused: t: cannot open: No such file or directory\n"},
    // "--" ends the options: what follows is an operand, whatever it starts with.
    {"AnOperandLikeAnOption", "verify -image.exe", 2, "", "verify: unexpected argument -image.exe"},
    {"AnOperandAfterTheEndOfOptions", "verify -- -image.exe", 1,
     "FAILED: -image.exe: cannot open: No such file or directory",
     "pack_image: verify: FAILED: -image.exe: cannot open: No such file or directory\n"},
    {"AHelpWordAfterTheEndOfOptions", "verify -- --help", 1, "FAILED: --help: cannot open",
     "pack_image: verify: FAILED: --help: cannot open"},
    {"OperandsOnBothSidesOfTheEnd", "unpack program.exe -- -new", 1,
     "FAILED: program.exe: carries no program image record", "nothing written to -new"},
    {"TheEndOfOptionsForACommandWithoutOperands", "pack -- --out x", 2, "",
     "pack: unknown argument --out"},
};

// Gives the rows a suite name apart from UserFiles, which the TEST_F tests below use; googletest
// does not allow two fixture classes in one suite.
class CommandLineCase : public UserFiles, public testing::WithParamInterface<CliCase> {};

// PackGood is not called here, so a row can count only on what the fixture itself sets up, such as
// program.exe and pkg. A row that needs a packed image belongs in a test of its own.
TEST_P(CommandLineCase, ExitsAndSpeaksAsDocumented) {
    const CliCase& c = GetParam();
    ToolRun run = Run(c.args);
    // Both streams are printed on a mismatch, because a wrong exit status is usually explained by
    // the text that came with it.
    EXPECT_EQ(run.exitCode, c.exitCode) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    // Checked for equality because a search for "" would accept any output. This is what holds
    // usage errors to standard error alone.
    if (*c.expectedStdout == 0) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_NE(Squeeze(run.out).find(c.expectedStdout), std::string::npos) << run.out;
    }
    // The same for the other stream: a row that succeeds has to leave standard error empty.
    if (*c.expectedStderr == 0) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.expectedStderr), std::string::npos) << run.err;
    }
}

// The rows hold only literals and numbers, so the table is ready before googletest registers the
// cases at program start.
INSTANTIATE_NAMED_CASES(Cases, CommandLineCase, CliCase, testing::ValuesIn(kCases));

// An empty word is no file name: refused as usage wherever it stands, never skipped, so that the
// words after it keep their places.
TEST_F(UserFiles, AnEmptyOperandIsRefusedAsUsage) {
    // The fourth list is the telling one: with the empty word dropped it would read "unpack
    // program.exe new", a well-formed command that fails with 1 instead of 2. The last list shows
    // that "--" does not turn an empty word into an operand.
    const std::vector<std::vector<std::string>> cases = {{"verify", ""},
                                                         {"unpack", "", "new"},
                                                         {"unpack", "program.exe", ""},
                                                         {"unpack", "program.exe", "", "new"},
                                                         {"unpack", "--", "", "new"}};
    for (const std::vector<std::string>& args : cases) {
        // RunTool takes the words as a list, so the empty one reaches the tool as an argument.
        ToolRun run = RunTool(m_temp.path(), args);
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args.size() << " words: " << run.out;
        // The message begins with the command's name, so args[0] serves for verify and unpack
        // alike.
        EXPECT_NE(run.err.find(args[0] + ": an empty argument names no file"), std::string::npos)
            << run.err;
        // Three of the lists name this folder; a usage error has to come before it is made.
        EXPECT_FALSE(FileExists(m_temp / "new"));
    }
}

// The listing for scripts starts with where the payload starts; a row per file follows.
TEST_F(UserFiles, TheRowsForScriptsStartWithThePayloadOffset) {
    ToolRun run = Run("table --rows");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Takes the text up to the first newline and compares it whole, so neither a heading above the
    // offset nor extra words after it would pass.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "payload-offset " + std::to_string(kExpectedPayloadOffset));
}

// The three runs form a chain: verify and unpack read the image that the first run wrote through
// the command line, not one made by PackGood.
TEST_F(UserFiles, PacksVerifiesAndUnpacksWithExitStatus0AndOneLineEach) {
    ToolRun pack = Run("pack --program program.exe --package pkg --out out/image.exe");
    // Stops the test on failure, since without out/image.exe the later runs would only repeat the
    // same fault.
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    // Equality, not a search: the one line is all that a successful pack may print on standard
    // output.
    EXPECT_EQ(pack.out, "pack_image: wrote out/image.exe (program image padded to " +
                            std::to_string(kExpectedPayloadOffset) + ", 15 package files)\n");
    ToolRun verify = Run("verify out/image.exe --package pkg");
    // Does not stop the test, because unpack reads the image for itself and its result is still
    // worth seeing.
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    // The newline in front requires the verdict to start a line of its own, after at least one
    // earlier line.
    EXPECT_NE(verify.out.find("\nOK: "), std::string::npos) << verify.out;
    EXPECT_EQ(verify.err, "");
    // The folder again does not exist yet, so this covers an unpack that makes its folder; filling
    // an existing empty one is tested with the odd outputs.
    ToolRun unpack = Run("unpack out/image.exe again");
    ASSERT_EQ(unpack.exitCode, 0) << unpack.out << unpack.err;
    EXPECT_NE(unpack.out.find("pack_image: wrote the 15 package files to again"), std::string::npos)
        << unpack.out;
}

// An --out that names an input: one line on stderr, exit 1, every file as it was. The other
// spellings of an input (links, other paths, the package folder) are the library's refusals.
TEST_F(UserFiles, AnOutputThatIsAnInputIsRefusedWithOneLineAndExitStatus1) {
    // Needs no PackGood, since the program image is itself the output under test.
    std::map<std::string, std::string> before = SnapshotTree(m_temp.path());
    ToolRun run = Run("pack --program program.exe --package pkg --out program.exe");
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    // Compared whole, so a second line on standard error would fail the test. The path appears
    // twice, first as the output and then as the program image, here spelled alike.
    EXPECT_EQ(run.err,
              "pack_image: refused: program.exe: the output is the program image program.exe "
              "itself; packing would overwrite it\n");
    // Shows that the refusal came before any write: program.exe has kept its contents and no new
    // file lies beside it.
    EXPECT_EQ(SnapshotTree(m_temp.path()), before) << "expected every file as it was";
}

}  // namespace
