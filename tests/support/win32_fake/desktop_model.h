// A scripted desktop for the watcher's window searches: a sequence of snapshots of the top-level
// windows, moved on by one snapshot at every window check after the first (a check begins with
// the search for the "Setup" dialog), searched the way FindWindowA searches (class by name, or
// "#32770" for the dialog-box atom; title compared without regard to case).
#pragma once

#include <string>
#include <vector>

struct TopWindow {
    std::string className;
    std::string title;
};

typedef std::vector<TopWindow> DesktopSnapshot;

// Installs the snapshots into the fake: the first window check sees snapshot 0, the second
// snapshot 1, and so on; the last stays once reached.
void UseDesktop(const std::vector<DesktopSnapshot>& snapshots);
