#include "package/package_links.h"

#include <unistd.h>

std::string PackageLinkRule::Follow(const MetLink& link) {
    std::string refusal = SharedFolderRule::Follow(link);
    const uid_t owner = link.status.st_uid;
    if (!refusal.empty() || owner == geteuid() || owner == 0) return refusal;
    return "a link of " + UserText(owner) + ": a package follows only links of the running user (" +
           UserText(geteuid()) + ") or of root";
}
