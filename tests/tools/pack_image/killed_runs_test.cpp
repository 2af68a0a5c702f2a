// Runs killed at any moment: the old output or the new one, and nothing that the next run keeps.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cli_fixture.h"
#include "support/host/dead_run.h"
#include "support/host/host_files.h"

namespace {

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
    (void)LeaveDeadRunPartial(m_temp / "out", "image.exe", DeadRunPartial::kFile, complete);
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
    (void)LeaveDeadRunPartial(folder, "setup.exe", DeadRunPartial::kFile, {'s'});
    ToolRun run = Run("unpack out/image.exe out/unpacked");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(SnapshotTree(folder), SnapshotTree(m_temp / "pkg"));
    printf("unpack in place: %d kills landed, %d left only partial files\n", landed, partialOnly);
}

}  // namespace
