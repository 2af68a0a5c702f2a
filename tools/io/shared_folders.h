// The rules for folders that other accounts can write, as the kernel has them for sticky
// folders that all may write (fs.protected_symlinks, fs.protected_regular), applied by the tool
// itself whatever those settings say, and the rule of a walk (path_walk.h) that applies them to
// every link on the way.
//
// In a folder that accounts other than its owner may write (its group or all), any of them may
// add a name; without the sticky bit any of them may also rename or remove every name there. A
// link there that belongs to a third account (not the running user, not the folder's owner, not
// root) was put there by that account, and following it would let that account choose what the
// run writes: the kernel refuses such links in sticky folders that all may write, and the tool
// refuses them in every folder that others may write. In a sticky one, only a name's owner (or
// the folder's) may rename or remove it, so a file there that belongs to a third account stays
// that account's: writing the output in its place would let that account change the output
// afterwards. And wherever it lies, a link of another account than the running user or root is
// followed only to what that account owns, or it could point a root run at any file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "io/path_walk.h"

// "user 65534 (nobody)", or "user 65533" for an account without a name.
std::string UserText(uid_t uid);

// Whether the output may take the place of the existing file whose status is `file`, or fill it
// when it is a folder, in the folder whose status is `folder` (named `folderShown`): anywhere but
// in a shared folder, and there when it belongs to the running user or to the folder's owner.
// Returns "" when it may; otherwise the reason, one phrase that names the file's owner, the folder
// and the rule.
std::string SharedFolderFileRefusal(const struct stat& folder, const std::string& folderShown,
                                    const struct stat& file);

// The rule every walk of the tool follows: a link in a folder that others may write only when it
// belongs to the running user, to the folder's owner or to root; a link of another account than
// the running user or root only to what that account owns (the entry the path ends at, or the
// folder a new entry would go into), and not through a link of yet another account, since its
// owner could point it at anything the running user may write. Its refusals are one phrase that
// names the link's owner, the folder where it matters, and the rule. A caller with a rule of its
// own adds it to Follow.
class SharedFolderRule : public WalkRule {
  public:
    void Start() override;
    std::string Follow(const MetLink& link) override;
    EndRefusal End(const struct stat& end, bool reached) override;

  private:
    // The first link of another account than the running user or root on the walk: its owner
    // must own where the walk ends.
    bool m_foreign = false;
    uid_t m_foreignOwner = 0;
    std::string m_foreignLink;
};
