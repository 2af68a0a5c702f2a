// The sweep of the partial files that runs no longer alive left: only the running user's that a
// run provably made (never an entry renamed to a partial's name), never through a link, a
// partial folder emptied through its own descriptor; and the same sweep with
// each of its calls failed once or its entry swapped for a link to a victim folder.
#include "io/pending_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/host/dead_run.h"
#include "support/host/file_system_walk.h"
#include "support/host/host_files.h"
#include "support/host/second_account.h"
#include "support/host/tool_output.h"

namespace {

// A folder "out" of partial files and folders: the running user's of dead runs (the only ones
// the sweep may remove), another account's of a dead run, one of a run still going, links to a
// victim folder named as partials, and what another account that may rename in the folder makes
// of the running user's entries: a file and a folder (with a file) renamed to dead runs' partial
// names, a dead run's partial renamed to another dead run's partial name, and a dead run's
// partial file given a second name; an empty file and folder without permission bits, as a kill
// before the mark leaves them (removed), and the same holding something (kept); and the victim
// (0700, with "secret").
class StalePartials {
  public:
    explicit StalePartials(const TempFolder& temp) : m_temp(temp) {
        mkdir((temp / "out").c_str(), 0755);
        m_running.reset(
            new RunningPartial(temp / "out", "image.exe", DeadRunPartial::kFile, Bytes("alive")));
        const std::string dead = ".pack_image-partial-" + std::to_string(EndedProcess());
        mkdir(Victim().c_str(), 0700);
        WriteFileBytes(Victim() + "/secret", Bytes("the victim's"));
        const std::string out = temp / "out";
        m_swept.push_back(
            LeaveDeadRunPartial(out, "image.exe", DeadRunPartial::kFile, Bytes("own")));
        m_swept.push_back(
            LeaveDeadRunPartial(out, "unpacked", DeadRunPartial::kFolder, Bytes("own")));
        std::string theirs =
            LeaveDeadRunPartial(out, "image.exe", DeadRunPartial::kFile, Bytes("theirs"));
        if (chown(Out(theirs).c_str(), SecondAccountUid(), SecondAccountUid()) != 0) abort();
        // A dead run's folder holding a file of another account: the running user's files go.
        m_mixed = LeaveDeadRunPartial(out, "unpacked", DeadRunPartial::kFolder, Bytes("own"));
        WriteFileBytes(Out(m_mixed + "/theirs.cab"), Bytes("theirs"));
        if (chown(Out(m_mixed + "/theirs.cab").c_str(), SecondAccountUid(), SecondAccountUid()) !=
            0) {
            abort();
        }
        (void)symlink(Victim().c_str(), Out("unpacked" + dead + "-Link01").c_str());
        (void)symlink((Victim() + "/secret").c_str(), Out("image.exe" + dead + "-Link02").c_str());
        // The running user's own file and folder, renamed to dead runs' partial names.
        WriteFileBytes(Out("image.exe" + dead + "-Renam1"), Bytes("own, not a partial"));
        mkdir(Out("unpacked" + dead + "-Renam2").c_str(), 0700);
        WriteFileBytes(Out("unpacked" + dead + "-Renam2/private.key"), Bytes("own, not a partial"));
        // A dead run's partial renamed to another dead run's partial name, file and folder.
        for (DeadRunPartial kind : {DeadRunPartial::kFile, DeadRunPartial::kFolder}) {
            const char* name = kind == DeadRunPartial::kFile ? "image.exe" : "unpacked";
            std::string partial = LeaveDeadRunPartial(out, name, kind, Bytes("moved"));
            std::string moved =
                std::string(name) + dead + (kind == DeadRunPartial::kFile ? "-Moved1" : "-Moved2");
            if (rename(Out(partial).c_str(), Out(moved).c_str()) != 0) abort();
        }
        // As a run killed between making a partial and marking it leaves it: empty and without
        // permission bits, file and folder; the same holding something stays.
        WriteFileBytes(Out("image.exe" + dead + "-New001"), {});
        mkdir(Out("unpacked" + dead + "-New002").c_str(), 0);
        m_swept.push_back("image.exe" + dead + "-New001");
        m_swept.push_back("unpacked" + dead + "-New002");
        WriteFileBytes(Out("image.exe" + dead + "-Full01"), Bytes("own, not a partial"));
        mkdir(Out("unpacked" + dead + "-Full02").c_str(), 0700);
        WriteFileBytes(Out("unpacked" + dead + "-Full02/private.key"), Bytes("own"));
        if (chmod(Out("image.exe" + dead + "-New001").c_str(), 0) != 0 ||
            chmod(Out("image.exe" + dead + "-Full01").c_str(), 0) != 0 ||
            chmod(Out("unpacked" + dead + "-Full02").c_str(), 0) != 0) {
            abort();
        }
        // A dead run's partial file with a second name outside the sweep's reach.
        std::string linked =
            LeaveDeadRunPartial(out, "image.exe", DeadRunPartial::kFile, Bytes("linked"));
        if (link(Out(linked).c_str(), (temp / "second-name").c_str()) != 0) abort();
    }

    std::string Out(const std::string& name) const {
        return m_temp / ("out/" + name);
    }
    std::string Victim() const {
        return m_temp / "victim";
    }
    // What must stay whatever the sweep does: everything but the running user's of dead runs
    // that the sweep can prove partials.
    std::map<std::string, std::string> Kept() const {
        std::map<std::string, std::string> tree = SnapshotTree(m_temp / "out"), kept;
        for (const auto& entry : tree) {
            const std::string mixed = "/" + m_mixed + "/";
            bool swept = entry.first.compare(0, mixed.size(), mixed) == 0 &&
                         entry.first != mixed + "theirs.cab";
            for (const std::string& name : m_swept) {
                swept = swept || entry.first == "/" + name ||
                        entry.first.compare(0, name.size() + 2, "/" + name + "/") == 0;
            }
            if (!swept) kept.insert(entry);
        }
        return kept;
    }

  private:
    const TempFolder& m_temp;
    std::unique_ptr<RunningPartial> m_running;
    std::vector<std::string> m_swept;
    std::string m_mixed;
};

// Runs the sweep of every name in `folder`.
void Sweep(const std::string& folder) {
    OpenEntry open;
    if (OpenEntryAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY, &open)) {
        RemoveStalePartials(open, ToolPartials(), "");
    }
}

TEST(StalePartialSweep, RemovesOnlyProvenPartialsOfTheRunningUsersDeadRunsNeverThroughALink) {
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
