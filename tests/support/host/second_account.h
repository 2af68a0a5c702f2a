// A second account for the tests of folders that other users can write: an unused uid, the
// folders such tests share with it, made in a test's own temporary folder, and work done as that
// account in a forked child. Acting as another account needs root; without it the tests skip.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Whether this process can act as a second account (it runs as root). Sets *why when not.
bool CanActAsSecondAccount(std::string* why);

// An unused uid, 65533 or the first one below it that has no account, and its group.
uid_t SecondAccountUid();

// The folders of a test that shares them with the second account, all in `root` (the test's
// temporary folder, opened to all for this): "sticky" (1777, owned by root, as /tmp),
// "theirs" (1777, owned by the second account), "open" (0777, without the sticky bit), "team"
// (0775, owned by root, of the second account's group), "home" (0755, the second account's own)
// and "victim" (0700, root's alone) holding the file "secret" and the empty folder ".ssh".
struct SharedFolders {
    std::string root, sticky, theirs, open, team, home, victim, secret;
};

// Makes the folders in `root`. Aborts when they cannot be made.
SharedFolders MakeSharedFolders(const std::string& root);

// Runs `work` in a forked child as the second account (its uid and group, no other groups).
// Returns true when the child could become that account and `work` returned true.
bool AsSecondAccount(const std::function<bool()>& work);
