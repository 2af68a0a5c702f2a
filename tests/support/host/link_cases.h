// Links planted by the running user (root) or by the second account in the folders it shares
// (second_account.h), each leading to root's victim folder, and the check that a walk under a
// rule follows or refuses them as the case says.
#pragma once

#include "io/path_walk.h"

// Who made a link to root's victim folder, and where: the running user (root) or the second
// account, in one of the folders of MakeSharedFolders.
struct LinkCase {
    const char* name;
    const char* folder;  // "sticky", "theirs", "open", "team", "home"
    bool bySecondAccount;
    const char* refusal;  // the start of the reason, after "LINK -> TARGET: ", or "" to follow
};

// Plants the link of `c` as FOLDER/out in a fresh temporary folder, and walks under `rule` to it
// and through it (FOLDER/out/more, a link in the middle): a link to follow must let the walk end
// at it; a link to refuse must stop both walks with EPERM and "LINK -> TARGET: REFUSAL", where
// UID in the refusal stands for the second account's uid and FOLDER for the folder's path. Skips
// the test when the second account cannot be used.
void ExpectLinkRule(const LinkCase& c, WalkRule* rule);
