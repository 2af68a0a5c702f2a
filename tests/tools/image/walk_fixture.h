// What the walks over whole runs of pack and unpack share: a fresh folder per replay with a
// program image and a package folder of the small table, an output folder, a victim folder and
// the partial files of a dead run; and the checks every replay must pass.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/host/file_system_walk.h"
#include "support/host/host_files.h"

// One replay's folder: "program.exe" carrying a table of three rows, "pkg" with its files, "out"
// for the output, "victim" (0700, with "secret") that no replay may touch.
class WalkFolder {
  public:
    WalkFolder();
    std::string operator/(const std::string& name) const {
        return m_temp.path() + "/" + name;
    }
    const std::string& root() const {
        return m_temp.path();
    }
    std::string victim() const {
        return m_temp.path() + "/victim";
    }
    // Whether the victim is as it was made: its files, and the folder's own mode and owner.
    bool VictimUntouched() const;

  private:
    TemporaryFolder m_temp;
    std::map<std::string, std::string> m_victimBefore;
};

// The run's own partial files a replay left anywhere under its folder but in the victim; there
// must be none, but for the one whose removal was the failed step `step` (left for the next run's
// sweep). The names of runs no longer alive may stay where a fault stopped their sweep.
std::vector<std::string> OwnPartialNames(const WalkFolder& folder, const std::string& step);

// What the folder `at` holds (SnapshotTree) of the run's own: the partial names left out, and an
// entry inside it that was swapped (`swapped`, moved to `aside`; inside `at` or inside the
// partial folder that became `at`) as it was before the swap when `undo` (for a run that put it
// in place), left out with its link otherwise (for a run that failed and no longer reaches it).
std::map<std::string, std::string> RunsOwnContent(const std::string& at, const std::string& swapped,
                                                  const std::string& aside, bool undo);

// The one-line messages a walk's failed replays gave, to show that it reached the branches it
// names.
class SeenMessages {
  public:
    void Add(const std::string& message) {
        m_seen.insert(message);
    }
    // Whether some message holds `part`.
    bool Holds(const std::string& part) const;

  private:
    std::set<std::string> m_seen;
};

// A package image of the program and package folder WalkFolder makes, packed without faults.
std::vector<uint8_t> SmallPackageImage();
