// The rules for folders that other accounts can write, as the kernel has them for sticky
// folders that all may write (fs.protected_symlinks, fs.protected_regular), applied by the tool
// itself whatever those settings say, and the rule for the links of a package's folder.
//
// In a shared folder (sticky and writable by all, as /tmp) anyone may add a name, and only the
// owner of a name or of the folder may rename or remove it. So a link or a file there that
// belongs to a third account was put there by that account: following the link, or writing the
// output in place of the file, would let that account choose what the run writes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Whether the folder whose status is `folder` is shared: sticky and writable by all.
bool IsSharedFolder(const struct stat& folder);

// "user 65534 (nobody)", or "user 65533" for an account without a name.
std::string UserText(uid_t uid);

// Whether a link whose status is `link`, in the folder whose status is `folder` (named
// `folderShown`), may be followed: anywhere but in a shared folder, and there when it belongs to
// the running user or to the folder's owner. Returns "" when it may; otherwise the reason, one
// phrase that names the link's owner, the folder and the rule.
std::string SharedFolderLinkRefusal(const struct stat& folder, const std::string& folderShown,
                                    const struct stat& link);

// Whether the output may take the place of the existing file whose status is `file`, or fill it
// when it is a folder, in the folder whose status is `folder` (named `folderShown`): anywhere but
// in a shared folder, and there when it belongs to the running user or to the folder's owner.
// Returns "" when it may; otherwise the reason, as SharedFolderLinkRefusal gives it.
std::string SharedFolderFileRefusal(const struct stat& folder, const std::string& folderShown,
                                    const struct stat& file);

// Whether a link in a package's folder (a release folder, a package folder) whose status is
// `link` may be followed: when it belongs to the running user or to root, since any other
// account could point it at a file that only the running user can read, and the package would
// carry that file's bytes. Returns "" when it may; otherwise the reason.
std::string PackageLinkRefusal(const struct stat& link);
