// The pack_image command line as a user meets it: what only the command line shows. Help, exit
// codes (0 done, 1 refused or failed, 2 usage) and what goes to the terminal; and, used clumsily,
// that it never loses a file: an output that is one of its inputs, a run killed at any moment, a
// full disk, files of gigabytes in bounded memory. What each refusal says is tested on the
// library calls (tests of pack_package, verify_package, unpack_package).
//
// PACK_IMAGE_UNDER_TEST in the environment runs these tests against another build of the tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>

#include "payload/payload_table.h"
#include "support/case_names.h"
#include "support/expected_layout.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"
#include "support/package_data.h"

namespace {

const char* Tool() {
    const char* other = getenv("PACK_IMAGE_UNDER_TEST");
    return other != nullptr && *other != 0 ? other : PACK_IMAGE;
}

struct ToolRun {
    int exitCode;  // -1 when a signal ended it
    std::string out;
    std::string err;
    long peakKib;    // its peak resident memory, when measured
    double seconds;  // its wall time, when measured
};

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Starts pack_image with `args` in the folder `cwd`, its output going to files there; through
// run_measured when `measured`, which then writes its figures to "stats.txt".
pid_t StartTool(const std::string& cwd, const std::vector<std::string>& args,
                bool measured = false) {
    pid_t child = fork();
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        if (measured) argv = {const_cast<char*>(RUN_MEASURED), const_cast<char*>("stats.txt")};
        argv.push_back(const_cast<char*>(Tool()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// Waits for a child started by StartTool and collects what it said, and its figures when it was
// measured.
ToolRun FinishTool(pid_t child, const std::string& cwd) {
    int status = 0;
    waitpid(child, &status, 0);
    ToolRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(cwd + "/stdout.txt"),
                   ReadText(cwd + "/stderr.txt"), 0, 0};
    if (FILE* stats = fopen((cwd + "/stats.txt").c_str(), "r")) {
        if (fscanf(stats, "%ld %lf", &run.peakKib, &run.seconds) != 2) run.peakKib = 0;
        (void)fclose(stats);
    }
    for (const char* name : {"/stdout.txt", "/stderr.txt", "/stats.txt"}) {
        (void)unlink((cwd + name).c_str());
    }
    return run;
}

ToolRun RunTool(const std::string& cwd, const std::vector<std::string>& args) {
    return FinishTool(StartTool(cwd, args, true), cwd);
}

// Splits a shell-like word list on blanks (the table's arguments have no quoting).
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A fresh folder with a program image "program.exe", a package folder "pkg" and a folder "out".
class UserFiles : public testing::Test {
  protected:
    void SetUp() override {
        WriteFileBytes(m_temp / "program.exe", BuildFixtureImage(CarryingBuiltInTable()));
        std::string error;
        ASSERT_TRUE(WritePackageFolder(m_temp / "pkg", &error)) << error;
        mkdir((m_temp / "out").c_str(), 0755);
    }

    ToolRun Run(const std::string& args) {
        return RunTool(m_temp.path(), Words(args));
    }

    // Packs into out/image.exe and returns its bytes.
    std::vector<uint8_t> PackGood() {
        ToolRun pack = Run("pack --program program.exe --package pkg --out out/image.exe");
        EXPECT_EQ(pack.exitCode, 0) << pack.err;
        return ReadFileBytes(m_temp / "out/image.exe");
    }

    TempFolder m_temp;
};

struct CliCase {
    const char* name;
    const char* args;
    int exitCode;
    const char* expectedStdout;  // a part of it, or "" for empty
    const char* expectedStderr;  // a part of it, or "" for empty
};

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
    {"VerifyWithoutImage", "verify", 2, "", "verify needs the package image to check"},
    {"VerifyTwoImages", "verify a.exe b.exe", 2, "", "verify: unexpected argument b.exe"},
    {"UnpackWithoutFolder", "unpack out/image.exe", 2, "",
     "unpack needs the package image and a new folder"},
    {"UnpackThreeOperands", "unpack a b c", 2, "", "unpack: unexpected argument c"},
    {"PackRefused", "pack --program program.exe --package missing --out x.exe", 1, "",
     "pack_image: refused: missing: cannot open the package folder: No such file or directory\n"},
    {"VerifyRefusesAProgramWithoutPayload", "verify program.exe", 1,
     "FAILED: no payload: the file ends at byte 5120", ""},
    {"UnpackRefusesAProgramWithoutPayload", "unpack program.exe new", 1,
     "FAILED: no payload: the file ends at byte 5120", "nothing written to new"},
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
    {"PackForAMissingTableFile", "pack --program program.exe --package pkg --out x --table t", 1,
     "", "pack_image: refused: t: cannot open: No such file or directory\n"},
};

class CommandLineCase : public UserFiles, public testing::WithParamInterface<CliCase> {};

TEST_P(CommandLineCase, ExitsAndSpeaksAsDocumented) {
    const CliCase& c = GetParam();
    ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    if (*c.expectedStdout == 0) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_NE(Squeeze(run.out).find(c.expectedStdout), std::string::npos) << run.out;
    }
    if (*c.expectedStderr == 0) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.expectedStderr), std::string::npos) << run.err;
    }
}

INSTANTIATE_NAMED_CASES(Cases, CommandLineCase, CliCase, testing::ValuesIn(kCases));

// A release unlike the built-in table, from its folder to a checked image, as the README shows:
// its table file, a launcher that carries that table, pack, verify, unpack; and what refuses a
// launcher or a table file of another release.
TEST_F(UserFiles, ANewReleaseGoesFromItsFolderToAVerifiedImageOfItsTable) {
    std::string release = m_temp / "release";
    mkdir(release.c_str(), 0755);
    WriteFileBytes(release + "/setup.exe", Bytes("installer"));
    WriteFileBytes(release + "/read me.txt", Bytes("notes"));
    WriteFileBytes(release + "/empty.dat", {});
    WriteFileBytes(release + "/Data1.cab", std::vector<uint8_t>(300000, 'c'));
    WriteFileBytes(release + "/_isdel.exe", Bytes("lock"));
    ToolRun table = Run("table --from release");
    ASSERT_EQ(table.exitCode, 0) << table.err;
    // The built-in table's names first, in its order, then the others by name.
    EXPECT_EQ(table.out,
              "# Package table: the size in bytes, one space, the file name; rows in payload "
              "order.\n# 5 files, 300018 bytes.\n9 setup.exe\n300000 Data1.cab\n4 _isdel.exe\n"
              "0 empty.dat\n5 read me.txt\n");
    WriteFileBytes(m_temp / "release.table", Bytes(table.out));
    ToolRun listing = Run("table --table release.table");
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_NE(Squeeze(listing.out).find("3 empty.dat 0 (none)\n 4 read me.txt 5 300013..300017"),
              std::string::npos)
        << listing.out;

    ToolRun wrongLauncher = Run("pack --program program.exe --package release --out out/r.exe");
    EXPECT_EQ(wrongLauncher.exitCode, 1);
    EXPECT_NE(wrongLauncher.err.find("program.exe: the program image carries another package "
                                     "table: row 0 is SETUP.EXE of 59904 bytes, the folder's "
                                     "table has setup.exe of 9 bytes; build it with TABLE="),
              std::string::npos)
        << wrongLauncher.err;

    FixtureImageOptions launcher;
    launcher.carriedTable = {{9, "setup.exe"},
                             {300000, "Data1.cab"},
                             {4, "_isdel.exe"},
                             {0, "empty.dat"},
                             {5, "read me.txt"}};
    WriteFileBytes(m_temp / "release.exe", BuildFixtureImage(launcher));
    ToolRun pack =
        Run("pack --program release.exe --package release --out out/r.exe --table release.table");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_EQ(pack.out,
              "pack_image: wrote out/r.exe (program image padded to 81920, 5 package files)\n");
    ToolRun verify = Run("verify out/r.exe --package release");
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_NE(Squeeze(verify.out)
                  .find("package table carried by the program image: 5 rows, "
                        "300018 bytes (not the built-in table)"),
              std::string::npos)
        << verify.out;
    ToolRun unpack = Run("unpack out/r.exe again --table release.table");
    ASSERT_EQ(unpack.exitCode, 0) << unpack.out << unpack.err;
    EXPECT_EQ(SnapshotTree(m_temp / "again"), SnapshotTree(release));

    // The built-in table's file, against the new release's image and launcher.
    WriteFileBytes(m_temp / "builtin.table", Bytes(Run("table --from pkg").out));
    for (const char* args : {"verify out/r.exe --table builtin.table",
                             "unpack out/r.exe other --table builtin.table"}) {
        ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, 1) << args;
        EXPECT_NE(run.out.find("FAILED: the program image carries another package table: row 0 "
                               "is setup.exe of 9 bytes, builtin.table has SETUP.EXE of 59904 "
                               "bytes\n"),
                  std::string::npos)
            << args << "\n"
            << run.out;
    }
    ToolRun wrongTable =
        Run("pack --program release.exe --package pkg --out out/p.exe --table builtin.table");
    EXPECT_EQ(wrongTable.exitCode, 1);
    EXPECT_NE(wrongTable.err.find("release.exe: the program image carries another package table: "
                                  "row 0 is setup.exe of 9 bytes, builtin.table has SETUP.EXE of "
                                  "59904 bytes; build it with TABLE=builtin.table\n"),
              std::string::npos)
        << wrongTable.err;
    EXPECT_FALSE(FileExists(m_temp / "out/p.exe"));
    EXPECT_FALSE(FileExists(m_temp / "other"));
}

TEST_F(UserFiles, PacksVerifiesAndUnpacksWithExitStatus0AndOneLineEach) {
    ToolRun pack = Run("pack --program program.exe --package pkg --out out/image.exe");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_EQ(pack.out, "pack_image: wrote out/image.exe (program image padded to " +
                            std::to_string(kExpectedPayloadOffset) + ", 15 package files)\n");
    ToolRun verify = Run("verify out/image.exe --package pkg");
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_NE(verify.out.find("\nOK: "), std::string::npos) << verify.out;
    EXPECT_EQ(verify.err, "");
    ToolRun unpack = Run("unpack out/image.exe again");
    ASSERT_EQ(unpack.exitCode, 0) << unpack.out << unpack.err;
    EXPECT_NE(unpack.out.find("pack_image: wrote the 15 package files to again"), std::string::npos)
        << unpack.out;
}

// An --out that names an input: one line on stderr, exit 1, every file as it was. The other
// spellings of an input (links, other paths, the package folder) are the library's refusals.
TEST_F(UserFiles, AnOutputThatIsAnInputIsRefusedWithOneLineAndExitStatus1) {
    std::map<std::string, std::string> before = SnapshotTree(m_temp.path());
    ToolRun run = Run("pack --program program.exe --package pkg --out program.exe");
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "pack_image: refused: program.exe: the output is the program image program.exe "
              "itself; packing would overwrite it\n");
    EXPECT_EQ(SnapshotTree(m_temp.path()), before) << "expected every file as it was";
}

// The names in `folder` other than `keep`: what a run left behind.
std::vector<std::string> Leftovers(const std::string& folder,
                                   const std::vector<std::string>& keep) {
    std::vector<std::string> left;
    for (const std::string& name : ListNames(folder)) {
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) left.push_back(name);
    }
    return left;
}

// Whether the process `pid` has a file open under `folder` (its output, named or not).
bool WritesUnder(pid_t pid, const std::string& folder) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.compare(0, folder.size() + 1, folder + "/") == 0) return true;
    }
    return false;
}

// Starts `args` over and over, killing it with SIGKILL a little later each time once it has its
// output open, and calls `check` after each kill. Returns how many kills landed while it wrote.
int KillWhileWriting(const std::string& cwd, const std::vector<std::string>& args,
                     const std::string& outputFolder, const std::function<void()>& check) {
    int landed = 0;
    for (int attempt = 0; attempt < 60 && landed < 6; ++attempt) {
        pid_t child = StartTool(cwd, args);
        bool writing = false;
        for (int poll = 0; poll < 200000 && !writing; ++poll) {
            writing = WritesUnder(child, outputFolder);
            siginfo_t ended = {};
            if (waitid(P_PID, child, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                ended.si_pid == child) {
                break;
            }
        }
        if (writing) usleep(static_cast<useconds_t>((attempt % 6) * 2000));
        kill(child, SIGKILL);
        ToolRun run = FinishTool(child, cwd);
        if (writing && run.exitCode == -1) ++landed;
        check();
        if (testing::Test::HasFailure()) break;
    }
    return landed;
}

TEST_F(UserFiles, AKilledPackLeavesTheOldImageOrTheNewOneAndNoTemporaryFile) {
    std::vector<uint8_t> complete = PackGood();
    WriteFileBytes(m_temp / "out/image.exe", {'o', 'l', 'd'});
    int landed = KillWhileWriting(
        m_temp.path(), Words("pack --program program.exe --package pkg --out out/image.exe"),
        m_temp / "out", [&] {
            EXPECT_EQ(ListNames(m_temp / "out"), std::vector<std::string>{"image.exe"});
            std::vector<uint8_t> now = ReadFileBytes(m_temp / "out/image.exe");
            const std::vector<uint8_t> old = {'o', 'l', 'd'};
            EXPECT_TRUE(now == complete || now == old)
                << now.size() << " bytes: neither the old file nor the complete image";
            WriteFileBytes(m_temp / "out/image.exe", {'o', 'l', 'd'});
        });
    EXPECT_GT(landed, 0) << "no kill landed while pack was writing";
    printf("pack: %d kills landed while it was writing\n", landed);
}

TEST_F(UserFiles, AKilledUnpackLeavesTheWholeFolderOrAPartialOneThatTheNextRunRemoves) {
    PackGood();
    int partialLeft = 0;
    int landed = KillWhileWriting(
        m_temp.path(), Words("unpack out/image.exe out/unpacked"), m_temp / "out", [&] {
            std::vector<std::string> left = Leftovers(m_temp / "out", {"image.exe"});
            // A kill after the rename leaves the whole folder.
            if (left == std::vector<std::string>{"unpacked"}) {
                EXPECT_EQ(SnapshotTree(m_temp / "out/unpacked"), SnapshotTree(m_temp / "pkg"));
                std::filesystem::remove_all(m_temp / "out/unpacked");
                return;
            }
            // A kill while the new folder is gathered leaves it under its partial name, for the
            // next run to remove; nothing else may stay.
            for (const std::string& name : left) {
                EXPECT_EQ(name.rfind("unpacked.pack_image-partial-", 0), 0u) << name;
            }
            partialLeft += !left.empty();
        });
    EXPECT_GT(landed, 0) << "no kill landed while unpack was writing";
    ToolRun run = Run("unpack out/image.exe out/unpacked");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Leftovers(m_temp / "out", {"image.exe"}), std::vector<std::string>{"unpacked"});
    EXPECT_EQ(SnapshotTree(m_temp / "out/unpacked"), SnapshotTree(m_temp / "pkg"));
    printf("unpack: %d kills landed while it was writing, %d left a partial folder\n", landed,
           partialLeft);
}

// A small disk of its own: a 512 KiB tmpfs, smaller than a package image, in a mount namespace
// of this process, so that it goes when the test does.
class FullDisk : public UserFiles {
  protected:
    void SetUp() override {
        UserFiles::SetUp();
        m_disk = m_temp / "disk";
        mkdir(m_disk.c_str(), 0755);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", m_disk.c_str(), "tmpfs", 0, "size=512k") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(errno)
                         << "): the full-disk cases need root and mount rights";
        }
        m_mounted = true;
    }
    void TearDown() override {
        if (m_mounted) (void)umount2(m_disk.c_str(), MNT_DETACH);
    }

    std::string m_disk;
    bool m_mounted = false;
};

TEST_F(FullDisk, PackLeavesTheOldImageOrNothingAndSaysWhy) {
    for (bool outExisted : {false, true}) {
        SCOPED_TRACE(outExisted ? "an old image on the disk" : "an empty disk");
        if (outExisted) WriteFileBytes(m_disk + "/image.exe", {'o', 'l', 'd'});
        ToolRun run = Run("pack --program program.exe --package pkg --out disk/image.exe");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  "pack_image: refused: disk/image.exe: cannot write the output: No space left on "
                  "device\n");
        EXPECT_EQ(ListNames(m_disk),
                  outExisted ? std::vector<std::string>{"image.exe"} : std::vector<std::string>{});
        if (outExisted) {
            EXPECT_EQ(ReadFileBytes(m_disk + "/image.exe"), (std::vector<uint8_t>{'o', 'l', 'd'}));
        }
    }
}

TEST_F(FullDisk, UnpackLeavesNothingAndNamesTheFileThatDidNotFit) {
    PackGood();
    ToolRun run = Run("unpack out/image.exe disk/unpacked");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(
        run.out.find("FAILED: disk/unpacked: cannot write data1.cab: No space left on device"),
        std::string::npos)
        << run.out;
    EXPECT_EQ(ListNames(m_disk), std::vector<std::string>{});
}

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
     [](const std::string& folder, const std::vector<uint8_t>&) {
         MakeSparse(folder + "/large.exe", BuildFixtureImage(CarryingBuiltInTable()));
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
    printf("%s: peak RSS %.1f MiB (%.1f MiB verifying a normal image), %.2f s for a %.1f GB file\n",
           GetParam().args, run.peakKib / 1024.0, baseline.peakKib / 1024.0, run.seconds,
           kLarge / 1e9);
    RecordProperty("peak_rss_kib", std::to_string(run.peakKib));
    EXPECT_LT(run.peakKib, baseline.peakKib + 16 * 1024)
        << "expected memory that does not grow with the file";
    EXPECT_FALSE(FileExists(m_temp / "unpacked"));
    EXPECT_EQ(ListNames(m_temp / "out"), std::vector<std::string>{"image.exe"});
}

INSTANTIATE_NAMED_CASES(Cases, LargeFile, LargeCase, testing::ValuesIn(kLargeCases));

// ---- Outputs that are not plain files, links, kept modes, lost standard output, names with
// control characters, partial files of killed runs.

// Runs `prepare` (a shell command) in `folder`. Returns false when it failed, as mknod does
// without root.
bool Prepare(const std::string& folder, const std::string& prepare) {
    return system(("cd '" + folder + "' && " + prepare + " 2>/dev/null").c_str()) == 0;
}

// An output that is not a plain file, made in the test's own folder: one line, exit 1, the thing
// as it was.
struct OddOutputCase {
    const char* name;
    const char* prepare;  // shell command run in the folder first
    const char* args;
    const char* expectedStderr;  // the whole of it
    const char* expectedStdout;  // the last line of it, or "" for none
};

const OddOutputCase kOddOutputs[] = {
    {"CharacterDevice", "mknod out/null c 1 3",
     "pack --program program.exe --package pkg --out out/null",
     "pack_image: refused: out/null: expected a regular file, got a character device\n", ""},
    {"BlockDevice", "mknod out/block b 7 200",
     "pack --program program.exe --package pkg --out out/block",
     "pack_image: refused: out/block: expected a regular file, got a block device\n", ""},
    {"NamedPipe", "mkfifo out/pipe", "pack --program program.exe --package pkg --out out/pipe",
     "pack_image: refused: out/pipe: expected a regular file, got a named pipe\n", ""},
    {"Socket", "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('out/sock')\"",
     "pack --program program.exe --package pkg --out out/sock",
     "pack_image: refused: out/sock: expected a regular file, got a socket\n", ""},
    {"Folder", "mkdir out/folder", "pack --program program.exe --package pkg --out out/folder",
     "pack_image: refused: out/folder: the output is a folder; give the path of the image file\n",
     ""},
    {"LinkToADevice", "mknod out/null c 1 3 && ln -s null out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link -> out/null: expected a regular file, got a character "
     "device\n",
     ""},
    {"LinkToAPipe", "mkfifo out/pipe && ln -s pipe out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link -> out/pipe: expected a regular file, got a named pipe\n", ""},
    {"LinkToAFolder", "mkdir out/folder && ln -s folder out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link: the output is a folder; give the path of the image file\n",
     ""},
    {"LinkIntoAMissingFolder", "ln -s gone/image.exe out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link -> out/gone/image.exe: cannot create the output beside it: "
     "No such file or directory\n",
     ""},
    {"LinkIntoThePackageFolder", "ln -s ../pkg/image.exe out/link",
     "pack --program program.exe --package pkg --out out/link",
     "pack_image: refused: out/link: the output lies in the package folder pkg, where it would "
     "be an extra file; write it elsewhere\n",
     ""},
    {"UnpackIntoADevice", "mknod out/null c 1 3", "unpack out/image.exe out/null",
     "pack_image: unpack: nothing written to out/null\n",
     "FAILED: out/null: exists and is not a folder; give a new folder"},
    {"UnpackIntoALinkToAFile", "touch out/file && ln -s file out/link",
     "unpack out/image.exe out/link", "pack_image: unpack: nothing written to out/link\n",
     "FAILED: out/link -> out/file: exists and is not a folder; give a new folder"},
    {"UnpackIntoALinkToAFullFolder", "mkdir out/full && touch out/full/x && ln -s full out/link",
     "unpack out/image.exe out/link", "pack_image: unpack: nothing written to out/link\n",
     "FAILED: out/link -> out/full: exists and is not empty; give a new or an empty folder"},
};

class OddOutput : public UserFiles, public testing::WithParamInterface<OddOutputCase> {};

TEST_P(OddOutput, IsRefusedAndLeftAsItWas) {
    const OddOutputCase& c = GetParam();
    PackGood();
    if (!Prepare(m_temp.path(), c.prepare)) GTEST_SKIP() << "cannot run: " << c.prepare;
    std::map<std::string, std::string> before = SnapshotTree(m_temp.path());
    ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.expectedStderr);
    if (*c.expectedStdout == 0) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_NE(("\n" + run.out).find(std::string("\n") + c.expectedStdout + "\n"),
                  std::string::npos)
            << run.out;
    }
    EXPECT_EQ(SnapshotTree(m_temp.path()), before) << "expected everything as it was";
}

INSTANTIATE_NAMED_CASES(Cases, OddOutput, OddOutputCase, testing::ValuesIn(kOddOutputs));

TEST_F(UserFiles, ALinkedOutputReplacesTheFileItLeadsToAndKeepsItsMode) {
    std::vector<uint8_t> image = PackGood();
    mkdir((m_temp / "real").c_str(), 0755);
    WriteFileBytes(m_temp / "real/image.exe", {'o', 'l', 'd'});
    ASSERT_EQ(chmod((m_temp / "real/image.exe").c_str(), 0750), 0);
    ASSERT_EQ(symlink("../real/image.exe", (m_temp / "out/link.exe").c_str()), 0);
    ToolRun run = Run("pack --program program.exe --package pkg --out out/link.exe");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadFileBytes(m_temp / "real/image.exe") == image);
    struct stat info;
    ASSERT_EQ(lstat((m_temp / "out/link.exe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat((m_temp / "real/image.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(ListNames(m_temp / "real"), std::vector<std::string>{"image.exe"});
}

TEST_F(UserFiles, UnpackFillsAnExistingEmptyFolderAndKeepsItsOwnerAndMode) {
    PackGood();
    std::string folder = m_temp / "private";
    mkdir(folder.c_str(), 0700);
    bool chowned = geteuid() == 0 && chown(folder.c_str(), 1234, 2345) == 0;
    ASSERT_EQ(chmod(folder.c_str(), 02770), 0);
    ToolRun run = Run("unpack out/image.exe private");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(SnapshotTree(folder), SnapshotTree(m_temp / "pkg"));
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    if (chowned) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 2345u);
    }
}

TEST_F(FullDisk, UnpackFillsAnEmptyMountPoint) {
    PackGood();
    ToolRun run = Run("unpack out/image.exe disk");
    EXPECT_EQ(run.exitCode, 1) << "the 512 KiB disk cannot hold the files";
    EXPECT_NE(run.out.find("FAILED: disk: cannot write "), std::string::npos) << run.out;
    EXPECT_EQ(ListNames(m_disk), std::vector<std::string>{}) << "the mount point emptied again";
    ASSERT_EQ(umount2(m_disk.c_str(), MNT_DETACH), 0);
    ASSERT_EQ(mount("tmpfs", m_disk.c_str(), "tmpfs", 0, "size=8m"), 0);
    run = Run("unpack out/image.exe disk");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(SnapshotTree(m_disk), SnapshotTree(m_temp / "pkg"));
}

// Runs pack_image with `args` in `cwd` with its standard output on `stdoutPath` (opened for
// writing), or closed when it is empty; returns the exit code and standard error.
ToolRun RunWithStandardOutput(const std::string& cwd, const std::vector<std::string>& args,
                              const std::string& stdoutPath) {
    pid_t child = fork();
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        (void)close(err);
        (void)close(1);
        if (!stdoutPath.empty() && open(stdoutPath.c_str(), O_WRONLY) != 1) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(Tool())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ToolRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ReadText(cwd + "/stderr.txt"),
                   0, 0};
    (void)unlink((cwd + "/stderr.txt").c_str());
    return run;
}

// `table --from DIR > DIR/T`: the shell makes T before the tool lists the folder, and a table
// that listed its own file would never match the folder again.
TEST_F(UserFiles, ATableFileWrittenIntoItsOwnReleaseFolderIsRefused) {
    WriteFileBytes(m_temp / "pkg/release.table", {});
    ToolRun run =
        RunWithStandardOutput(m_temp.path(), Words("table --from pkg"), "pkg/release.table");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "pack_image: refused: pkg/release.table: the table is being written to this file, in "
              "the release folder, where it would list itself; write it outside the folder\n");
}

struct LostOutputCase {
    const char* name;
    const char* args;
    int exitCode;
};

const LostOutputCase kLostOutputs[] = {
    {"Pack", "pack --program program.exe --package pkg --out out/again.exe", 1},
    {"Verify", "verify out/image.exe", 1},
    {"VerifyOfABadImage", "verify program.exe", 1},
    {"Unpack", "unpack out/image.exe unpacked", 1},
    {"Table", "table", 1},
    {"Help", "--help", 2},
    {"HelpOfACommand", "pack --help", 2},
};

class LostOutput : public UserFiles, public testing::WithParamInterface<LostOutputCase> {};

TEST_P(LostOutput, IsAWriteErrorWithItsOwnExitStatus) {
    const LostOutputCase& c = GetParam();
    PackGood();
    // A full disk's device of the test's own, and standard output closed.
    if (!Prepare(m_temp.path(), "mknod full c 1 7")) GTEST_SKIP() << "mknod needs root";
    ToolRun full = RunWithStandardOutput(m_temp.path(), Words(c.args), "full");
    EXPECT_EQ(full.exitCode, c.exitCode);
    EXPECT_EQ(full.err, "pack_image: write error: No space left on device\n");
    std::filesystem::remove_all(m_temp / "unpacked");
    ToolRun closed = RunWithStandardOutput(m_temp.path(), Words(c.args), "");
    EXPECT_EQ(closed.exitCode, c.exitCode);
    EXPECT_EQ(closed.err, "pack_image: write error: Bad file descriptor\n");
    EXPECT_TRUE(ReadFileBytes(m_temp / "out/image.exe") ==
                    ReadFileBytes(m_temp / "out/again.exe") ||
                !FileExists(m_temp / "out/again.exe"))
        << "the image holds no stray text";
}

INSTANTIATE_NAMED_CASES(Cases, LostOutput, LostOutputCase, testing::ValuesIn(kLostOutputs));

// A name with control characters and a byte that is not UTF-8, in each message that shows names.
struct HostileNameCase {
    const char* name;
    const char* prepare;
    const char* args;
    int exitCode;
    const char* expected;  // in standard output or standard error
};

#define HOSTILE "caf\xe9\x01\x1b[31mred"
#define HOSTILE_SHOWN "caf\\xe9\\x01\\x1b[31mred"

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
    PackGood();
    ASSERT_TRUE(*c.prepare == 0 || Prepare(m_temp.path(), c.prepare)) << c.prepare;
    ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    std::string said = run.out + run.err;
    EXPECT_NE(said.find(c.expected), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";
}

INSTANTIATE_NAMED_CASES(Cases, HostileName, HostileNameCase, testing::ValuesIn(kHostileNames));

TEST_F(UserFiles, KillsWhileAnOldImageIsReplacedLeaveNothingThatTheNextRunKeeps) {
    std::vector<uint8_t> complete = PackGood();
    std::vector<std::string> args =
        Words("pack --program program.exe --package pkg --out out/image.exe");
    // Kills at spread moments, the old file put back each time so that every run replaces one.
    int landed = 0;
    for (int attempt = 0; attempt < 120; ++attempt) {
        WriteFileBytes(m_temp / "out/image.exe", {'o', 'l', 'd'});
        pid_t child = StartTool(m_temp.path(), args);
        usleep(static_cast<useconds_t>((attempt * 7919) % 40000));
        kill(child, SIGKILL);
        if (FinishTool(child, m_temp.path()).exitCode == -1) ++landed;
        std::vector<uint8_t> now = ReadFileBytes(m_temp / "out/image.exe");
        ASSERT_TRUE(now == complete || now == (std::vector<uint8_t>{'o', 'l', 'd'}))
            << now.size() << " bytes: neither the old file nor the complete image";
    }
    // A partial file of a dead run, as the window between link and rename leaves it.
    pid_t dead = EndedProcess();
    WriteFileBytes(
        m_temp / ("out/image.exe.pack_image-partial-" + std::to_string(dead) + "-Abc123"),
        complete);
    ToolRun run = FinishTool(StartTool(m_temp.path(), args), m_temp.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ListNames(m_temp / "out"), std::vector<std::string>{"image.exe"});
    EXPECT_TRUE(ReadFileBytes(m_temp / "out/image.exe") == complete);
    printf("%d of 120 kills landed while pack ran\n", landed);
}

TEST_F(UserFiles, AKilledUnpackIntoAnEmptyFolderLeavesItEmptyWholeOrMarkedPartial) {
    PackGood();
    std::string folder = m_temp / "out/unpacked";
    mkdir(folder.c_str(), 0755);
    int partialOnly = 0;
    int landed = KillWhileWriting(
        m_temp.path(), Words("unpack out/image.exe out/unpacked"), m_temp / "out", [&] {
            std::vector<std::string> names = ListNames(folder);
            if (SnapshotTree(folder) == SnapshotTree(m_temp / "pkg")) {
                std::filesystem::remove_all(folder);  // a kill after the last rename
                mkdir(folder.c_str(), 0755);
                return;
            }
            // Otherwise every file it left says it is partial, unless the kill came while they
            // were renamed.
            size_t partial = 0;
            for (const std::string& name : names) {
                partial += name.find(".pack_image-partial-") != std::string::npos;
            }
            if (partial == names.size() && partial > 0) ++partialOnly;
            EXPECT_TRUE(names.empty() || partial > 0) << names.size() << " files, none partial";
            if (partial == names.size()) return;  // the next run removes them
            std::filesystem::remove_all(folder);
            mkdir(folder.c_str(), 0755);
        });
    EXPECT_GT(landed, 0) << "no kill landed while unpack was writing";
    // The partial files of killed runs do not stop the next run: one as the window between the
    // links and the renames leaves it.
    pid_t dead = EndedProcess();
    WriteFileBytes(folder + "/setup.exe.pack_image-partial-" + std::to_string(dead) + "-Abc123",
                   {'s'});
    ToolRun run = Run("unpack out/image.exe out/unpacked");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(SnapshotTree(folder), SnapshotTree(m_temp / "pkg"));
    printf("unpack in place: %d kills landed, %d left only partial files\n", landed, partialOnly);
}

}  // namespace
