#include "io/shared_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

// "the shared folder sticky (sticky and writable by all, owned by user 0 (root))", or "writable
// by its group" for a folder only its group may write besides its owner.
std::string SharedFolderText(const struct stat& folder, const std::string& folderShown) {
    // Both callers have passed OthersMayWrite by now, so a clear S_IWOTH leaves only the group
    // bit: mode 01777 reads "sticky and writable by all", 0775 "writable by its group".
    return "the shared folder " + folderShown + " (" +
           ((folder.st_mode & S_ISVTX) != 0 ? "sticky and " : "") + "writable by " +
           ((folder.st_mode & S_IWOTH) != 0 ? "all" : "its group") + ", owned by " +
           UserText(folder.st_uid) + ")";
}

// Whether `owner` is the running user or the owner of `folder`.
bool OwnedByUserOrFolderOwner(const struct stat& folder, uid_t owner) {
    return owner == geteuid() || owner == folder.st_uid;
}

// The reason a link of `owner`, another account than the running user or root, is not followed:
// `leads` says where it leads or how it was reached.
std::string ForeignLinkRefusal(uid_t owner, const std::string& leads) {
    return "a link of " + UserText(owner) + " " + leads +
           ": a link of another account is followed only to what that account owns";
}

// Whether accounts other than its owner may write the folder whose status is `folder`: its group
// or all.
bool OthersMayWrite(const struct stat& folder) {
    return S_ISDIR(folder.st_mode) && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether the folder whose status is `folder` is a shared one: sticky, and others may write it
// (as /tmp).
bool IsSharedFolder(const struct stat& folder) {
    return OthersMayWrite(folder) && (folder.st_mode & S_ISVTX) != 0;
}

// Whether a link whose status is `link`, in the folder whose status is `folder` (named
// `folderShown`), may be followed: anywhere but in a folder that others may write, and there
// when it belongs to the running user, to the folder's owner or to root. Returns "" when it may;
// otherwise the reason, one phrase that names the link's owner, the folder and the rule.
std::string SharedFolderLinkRefusal(const struct stat& folder, const std::string& folderShown,
                                    const struct stat& link) {
    if (!OthersMayWrite(folder) || OwnedByUserOrFolderOwner(folder, link.st_uid) ||
        link.st_uid == 0) {
        return "";
    }
    return "a link of " + UserText(link.st_uid) + " in " + SharedFolderText(folder, folderShown) +
           ": only links of the running user, of the folder's owner or of root are followed there";
}

}  // namespace

std::string UserText(uid_t uid) {
    std::string text = "user " + std::to_string(uid);
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    // An account that does not exist gives a return of 0 with a null result, so both are tested. A
    // failed lookup, or an entry too big for the buffer, leaves the bare number.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        text += std::string(" (") + found->pw_name + ")";
    }
    return text;
}

std::string SharedFolderFileRefusal(const struct stat& folder, const std::string& folderShown,
                                    const struct stat& file) {
    // Root is no exception here, unlike for links: in a sticky folder of user 1000 that all may
    // write, a run as user 1001 may follow root's link but not replace root's file.
    if (!IsSharedFolder(folder) || OwnedByUserOrFolderOwner(folder, file.st_uid)) return "";
    bool isFolder = S_ISDIR(file.st_mode);
    return std::string(isFolder ? "a folder of " : "a file of ") + UserText(file.st_uid) + " in " +
           SharedFolderText(folder, folderShown) +
           (isFolder
                ? ": only folders of the running user or of the folder's owner are filled there"
                : ": only files of the running user or of the folder's owner are replaced there");
}

void SharedFolderRule::Start() {
    m_foreign = false;
    m_foreignOwner = 0;
    m_foreignLink.clear();
}

std::string SharedFolderRule::Follow(const MetLink& link) {
    std::string refusal = SharedFolderLinkRefusal(link.folder, link.folderShown, link.status);
    const uid_t owner = link.status.st_uid;
    if (!refusal.empty() || owner == geteuid() || owner == 0) return refusal;
    if (m_foreign && owner != m_foreignOwner) {
        return ForeignLinkRefusal(owner, "reached through a link of yet another account");
    }
    if (!m_foreign) m_foreignLink = link.shown;
    m_foreign = true;
    m_foreignOwner = owner;
    return "";
}

EndRefusal SharedFolderRule::End(const struct stat& end, bool reached) {
    if (!m_foreign || end.st_uid == m_foreignOwner) return {"", ""};
    return {m_foreignLink,
            ForeignLinkRefusal(m_foreignOwner,
                               std::string("that leads ") + (reached ? "to " : "into ") +
                                   (S_ISDIR(end.st_mode) ? "a folder of " : "a file of ") +
                                   UserText(end.st_uid))};
}
