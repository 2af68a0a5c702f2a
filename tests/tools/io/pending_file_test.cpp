// The sweep of the partial files that runs no longer alive left: only the running user's, never
// through a link, a partial folder emptied through its own descriptor; and the same sweep with
// each of its calls failed once or its entry swapped for a link to a victim folder.
#include "io/pending_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/host/file_system_walk.h"
#include "support/host/host_files.h"
#include "support/host/second_account.h"
#include "support/host/tool_output.h"

namespace {

// A folder "out" of partial files and folders: the running user's of a dead run, another
// account's of a dead run, one of a run still going, and links to a victim folder named as
// partials; and the victim (0700, with "secret").
class StalePartials {
  public:
    explicit StalePartials(const TempFolder& temp) : m_temp(temp) {
        const std::string dead = ".pack_image-partial-" + std::to_string(EndedProcess());
        const std::string alive = ".pack_image-partial-" + std::to_string(getppid());
        mkdir((temp / "out").c_str(), 0755);
        mkdir(Victim().c_str(), 0700);
        WriteFileBytes(Victim() + "/secret", Bytes("the victim's"));
        Own("image.exe" + dead + "-Own001");
        Own("image.exe" + alive + "-Alive1");
        Theirs("image.exe" + dead + "-Their1");
        mkdir(Out("unpacked" + dead + "-OwnDir").c_str(), 0700);
        Own("unpacked" + dead + "-OwnDir/setup.exe");
        Own("unpacked" + dead + "-OwnDir/empty");
        mkdir(Out("unpacked" + dead + "-Mixed1").c_str(), 0700);
        Own("unpacked" + dead + "-Mixed1/setup.exe");
        Theirs("unpacked" + dead + "-Mixed1/theirs.cab");
        (void)symlink(Victim().c_str(), Out("unpacked" + dead + "-Link01").c_str());
        (void)symlink((Victim() + "/secret").c_str(), Out("image.exe" + dead + "-Link02").c_str());
        m_dead = dead;
    }

    std::string Out(const std::string& name) const {
        return m_temp / ("out/" + name);
    }
    std::string Victim() const {
        return m_temp / "victim";
    }
    // What must stay whatever the sweep does: everything but the running user's of dead runs.
    std::map<std::string, std::string> Kept() const {
        std::map<std::string, std::string> tree = SnapshotTree(m_temp / "out"), kept;
        for (const auto& entry : tree) {
            bool own = entry.first.find("-Own001") != std::string::npos ||
                       entry.first.find("-OwnDir") != std::string::npos ||
                       entry.first == "/unpacked" + m_dead + "-Mixed1/setup.exe";
            if (!own) kept.insert(entry);
        }
        return kept;
    }

  private:
    void Own(const std::string& name) {
        WriteFileBytes(Out(name), Bytes("own"));
    }
    void Theirs(const std::string& name) {
        WriteFileBytes(Out(name), Bytes("theirs"));
        if (chown(Out(name).c_str(), SecondAccountUid(), SecondAccountUid()) != 0) abort();
    }

    const TempFolder& m_temp;
    std::string m_dead;
};

// Runs the sweep of every name in `folder`.
void Sweep(const std::string& folder) {
    OpenEntry open;
    if (OpenEntryAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY, &open)) {
        RemoveStalePartials(open, ToolPartials(), "");
    }
}

TEST(StalePartialSweep, RemovesOnlyTheRunningUsersOfDeadRunsAndNeverThroughALink) {
    std::string why;
    if (!CanActAsSecondAccount(&why)) GTEST_SKIP() << why;  // others' files are made by chown
    TempFolder temp;
    StalePartials partials(temp);
    std::map<std::string, std::string> kept = partials.Kept(),
                                       victim = SnapshotTree(partials.Victim());
    Sweep(temp / "out");
    EXPECT_EQ(SnapshotTree(temp / "out"), kept);
    EXPECT_EQ(SnapshotTree(partials.Victim()), victim);
}

TEST(StalePartialSweep, EveryCallFailedOrItsEntrySwappedRemovesNothingElse) {
    std::string why;
    if (!CanActAsSecondAccount(&why)) GTEST_SKIP() << why;
    int replays = WalkEveryCall([](int target, WalkFault fault) {
        TempFolder temp;
        StalePartials partials(temp);
        std::map<std::string, std::string> kept = partials.Kept();
        std::map<std::string, std::string> victim = SnapshotTree(partials.Victim());
        FaultyFileSystem files(target, fault, temp.path(), partials.Victim());
        Sweep(temp / "out");
        int calls = files.calls();
        std::string step = files.targetText(), swapped = files.swapped(), aside = files.aside();
        (void)SetFileSystem(nullptr);  // the checks read the folders as they are
        SCOPED_TRACE((fault == WalkFault::kFail ? "failed " : "swapped after ") + step);
        EXPECT_EQ(SnapshotTree(partials.Victim()), victim);
        // Every entry that must stay is there, as it was, where a swap did not move it.
        const std::string out = temp / "out";
        const std::string base = swapped == out ? aside : out;
        std::map<std::string, std::string> now = SnapshotTree(base);
        for (const auto& entry : kept) {
            std::string path = base + entry.first;
            if (!swapped.empty() && (path == swapped || path.rfind(swapped + "/", 0) == 0)) {
                path = aside + path.substr(swapped.size());
            }
            EXPECT_EQ(now[path.substr(base.size())], entry.second) << entry.first;
        }
        return calls;
    });
    printf("%d replays of a sweep\n", replays);
}

}  // namespace
