/*
 * Lays out a throwaway folder with a three-file package, its program image, an output folder and a
 * victim folder, then judges what a replayed run left there. The constructor records the victim's
 * state once everything in it is written, and later checks compare against that record. After a
 * replay, the remaining helpers list the partial files this process left and read the output
 * folder with the swapped entry's effects taken out.
 */
#include "walk_fixture.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "image/pack.h"
#include "support/host/pe_builder.h"
#include "support/host/tool_output.h"
#include "support/package/package_data.h"

namespace {

// Three rows, one of them empty: every path through the package files, with few calls.
const PayloadEntry kWalkTable[] = {{23, "SETUP.EXE"}, {0, "DATA.TAG"}, {11, "_ISDEL.EXE"}};
const int kWalkRows = sizeof kWalkTable / sizeof kWalkTable[0];

void WriteSmallPackage(const std::string& root) {
    FixtureImageOptions options;
    options.carriedTable.assign(kWalkTable, kWalkTable + kWalkRows);
    WriteFileBytes(root + "/program.exe", BuildFixtureImage(options));
    mkdir((root + "/pkg").c_str(), 0755);
    for (int row = 0; row < kWalkRows; ++row) {
        WriteFileBytes(root + "/pkg/" + kWalkTable[row].name,
                       Bytes(PackageFileContent(kWalkTable, row)));
    }
}

// Where the replays' folders go: in memory where the machine has a tmpfs at /dev/shm, since on a
// journaled file system each rename over an old file costs a flush, and a walk makes thousands.
std::string WalkBase() {
    struct statfs info;
    if (statfs("/dev/shm", &info) == 0 && info.f_type == TMPFS_MAGIC &&
        access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return TemporaryBase();
}

// Uses lstat, so a link put in place of the folder shows its own mode and owner, not those of its
// target.
std::string ModeAndOwner(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return "gone";
    return std::to_string(status.st_mode) + " " + std::to_string(status.st_uid);
}

}  // namespace

WalkFolder::WalkFolder() : m_temp(WalkBase(), "pack-walk") {
    WriteSmallPackage(m_temp.path());
    mkdir((*this / "out").c_str(), 0755);
    mkdir(victim().c_str(), 0700);
    WriteFileBytes(victim() + "/secret", Bytes("the victim's"));
    m_victimBefore = SnapshotTree(victim());
    // Snapshot paths start with a slash, so the key "." for the folder itself cannot collide with
    // an entry.
    m_victimBefore["."] = ModeAndOwner(victim());
}

bool WalkFolder::VictimUntouched() const {
    std::map<std::string, std::string> now = SnapshotTree(victim());
    now["."] = ModeAndOwner(victim());
    return now == m_victimBefore;
}

std::vector<std::string> OwnPartialNames(const WalkFolder& folder, const std::string& step) {
    std::vector<std::string> own;
    const std::string mark = ".pack_image-partial-" + std::to_string(getpid()) + "-";
    for (const std::string& name : PartialNamesUnder(folder.root(), folder.victim())) {
        // When the failed call was the removal of this very partial, its staying behind is
        // expected and not counted.
        bool failedRemoval = step == "UnlinkAt(" + folder / name + ")";
        if (name.find(mark) != std::string::npos && !failedRemoval) own.push_back(name);
    }
    return own;
}

std::map<std::string, std::string> RunsOwnContent(const std::string& at, const std::string& swapped,
                                                  const std::string& aside, bool undo) {
    // The swapped entry's place inside `at`: after `at` itself, or after the run's partial folder
    // that was gathered and then renamed to `at`.
    auto placeInside = [&at](const std::string& path) -> std::string {
        if (path.compare(0, at.size() + 1, at + "/") == 0) return path.substr(at.size());
        // With `at` "/t/out/new" and process 42, "/t/out/new.pack_image-partial-42-1/DATA.TAG"
        // gives "/DATA.TAG"; the partial folder itself has no later slash and gives "".
        std::string gathering = at + ".pack_image-partial-" + std::to_string(getpid()) + "-";
        size_t slash = path.find('/', gathering.size());
        if (path.compare(0, gathering.size(), gathering) != 0 || slash == std::string::npos) {
            return "";
        }
        return path.substr(slash);
    };
    const std::string key = placeInside(swapped), asideKey = placeInside(aside);
    auto within = [](const std::string& path, const std::string& entry) {
        // Without the test for an empty entry, the prefix would be "/" and match every path.
        return !entry.empty() &&
               (path == entry || path.compare(0, entry.size() + 1, entry + "/") == 0);
    };
    std::map<std::string, std::string> content;
    for (const auto& entry : SnapshotTree(at)) {
        std::string path = entry.first;
        if (within(path, key)) continue;  // the other account's link
        if (within(path, asideKey)) {
            if (!undo) continue;
            // With `undo`, what was moved aside counts under its old name: for key "/A" and
            // asideKey "/B", "/B/x" becomes "/A/x". The link at the key was skipped above, so it
            // cannot compete for that name.
            path = key + path.substr(asideKey.size());
        }
        // Tested after the renaming, so a partial that was itself swapped is dropped under its
        // restored name too.
        if (path.find(".pack_image-partial-") != std::string::npos) continue;
        content[path] = entry.second;
    }
    return content;
}

bool SeenMessages::Holds(const std::string& part) const {
    for (const std::string& message : m_seen) {
        if (message.find(part) != std::string::npos) return true;
    }
    return false;
}

std::vector<uint8_t> SmallPackageImage() {
    WalkFolder folder;
    std::string error;
    if (!PackPackage(folder / "program.exe", folder / "pkg", folder / "image.exe", ToolPartials(),
                     &error)) {
        // Does not return: an ASSERT cannot be used in a function that returns a value.
        ADD_FAILURE() << error;
    }
    return ReadFileBytes(folder / "image.exe");
}
