#include "io/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "io/file_system.h"
#include "io/shared_folders.h"

namespace {

const int kLinkLimit = 40;  // the kernel's own limit on the links of one path

// Appends the names of `path` to *names; empty names (from "//" or a trailing "/") are dropped.
void AppendNames(const std::string& path, std::deque<std::string>* names, bool atFront) {
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    if (atFront) {
        names->insert(names->begin(), parts.begin(), parts.end());
    } else {
        names->insert(names->end(), parts.begin(), parts.end());
    }
}

// How messages name `name` in the folder shown as `folder` ("" for the current folder).
std::string Shown(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// How messages name the folder shown as `folder`.
std::string FolderText(const std::string& folder) {
    return folder.empty() ? "." : folder;
}

// `path` without trailing slashes ("dir/" names the folder "dir"; "/" stays).
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Where a link read at the end of the chain `at` leads, as text: an absolute target as it is, a
// relative one from the folder of `at`.
std::string ChainTarget(const std::string& at, const std::string& target) {
    size_t slash = at.find_last_of('/');
    if (target[0] == '/' || slash == std::string::npos) return target;
    return at.substr(0, slash + 1) + target;
}

// Reads the link open at `fd` (O_PATH) into *target. Returns false with errno set.
bool ReadLink(int fd, std::string* target) {
    char buffer[PATH_MAX];
    ssize_t length = Files().ReadLinkAt(fd, "", buffer, sizeof buffer);
    if (length < 0) return false;
    if (length == 0 || length == static_cast<ssize_t>(sizeof buffer)) {
        errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    target->assign(buffer, static_cast<size_t>(length));
    return true;
}

}  // namespace

OpenEntry::OpenEntry(OpenEntry&& other) noexcept : m_fd(other.m_fd), m_status(other.m_status) {
    other.m_fd = -1;
}

OpenEntry& OpenEntry::operator=(OpenEntry&& other) noexcept {
    if (this != &other) {
        Reset();
        m_fd = other.m_fd;
        m_status = other.m_status;
        other.m_fd = -1;
    }
    return *this;
}

bool OpenEntry::Take(int fd) {
    Reset();
    if (Files().StatAt(fd, "", &m_status, AT_EMPTY_PATH) != 0) {
        int saved = errno;
        CloseQuietly(fd);
        errno = saved;
        return false;
    }
    m_fd = fd;
    return true;
}

void OpenEntry::Reset() {
    CloseQuietly(m_fd);
    m_fd = -1;
}

bool OpenEntryAt(int at, const char* name, int flags, OpenEntry* entry) {
    int fd = Files().OpenAt(at, name, flags | O_CLOEXEC, 0);
    return fd >= 0 && entry->Take(fd);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WalkPath(int start, const std::string& startShown, const std::string& path, LinkOwners owners,
              const char* what, WalkedPath* walked, std::string* error) {
    *walked = WalkedPath();
    bool absolute = !path.empty() && path[0] == '/';
    const std::string named = absolute ? path : Shown(startShown, path);
    walked->shown = named;
    walked->endsInSlash = !path.empty() && path.back() == '/';
    auto failed = [&](int reason) {
        *error = walked->shown + ": " + what + ": " + strerror(reason);
        errno = reason;
        return false;
    };
    std::string at = WithoutTrailingSlashes(named);  // where the chain of the last name leads
    std::deque<std::string> names;
    AppendNames(path, &names, false);
    OpenEntry folder;
    std::string folderShown = absolute ? "/" : startShown;
    if (!OpenEntryAt(absolute ? AT_FDCWD : start, absolute ? "/" : ".", O_PATH | O_DIRECTORY,
                     &folder)) {
        return failed(errno);
    }
    int links = 0;
    // The first link of another account than the running user or root, which must lead to
    // what that account owns.
    bool foreign = false;
    uid_t foreignOwner = 0;
    std::string foreignLink;
    // Ends when the names are used up: at the last entry, or at a folder the path does not name.
    while (!names.empty()) {
        std::string name = names.front();
        names.pop_front();
        bool last = names.empty();
        if (name == ".") continue;
        if (name == "..") {
            OpenEntry parent;
            if (!OpenEntryAt(folder.fd(), "..", O_PATH | O_DIRECTORY, &parent)) {
                return failed(errno);
            }
            folder = std::move(parent);
            folderShown = Shown(folderShown, "..");
            continue;
        }
        OpenEntry entry;
        if (!OpenEntryAt(folder.fd(), name.c_str(), O_PATH | O_NOFOLLOW, &entry)) {
            if (errno == ENOENT && last) {
                walked->name = name;
                break;
            }
            return failed(errno);
        }
        if (S_ISLNK(entry.status().st_mode)) {
            std::string target;
            if (++links > kLinkLimit || !ReadLink(entry.fd(), &target)) {
                int reason = links > kLinkLimit ? ELOOP : errno;
                *error = named + ": cannot follow the link: " + strerror(reason);
                errno = reason;
                return false;
            }
            std::string refusal =
                SharedFolderLinkRefusal(folder.status(), FolderText(folderShown), entry.status());
            if (refusal.empty() && owners == LinkOwners::kRunningUserOrRoot) {
                refusal = PackageLinkRefusal(entry.status());
            }
            uid_t owner = entry.status().st_uid;
            if (refusal.empty() && owner != geteuid() && owner != 0) {
                if (foreign && owner != foreignOwner) {
                    refusal = ForeignLinkRefusal(entry.status(), nullptr, false);
                }
                if (!foreign) foreignLink = Shown(folderShown, name) + " -> " + target;
                foreign = true;
                foreignOwner = owner;
            }
            if (!refusal.empty()) {
                *error = Shown(folderShown, name) + " -> " + target + ": " + refusal;
                errno = EPERM;
                return false;
            }
            if (last) {
                at = ChainTarget(at, target);
                walked->shown = named + " -> " + at;
                walked->lastIsLink = true;
            }
            AppendNames(target, &names, true);
            if (target[0] == '/') {
                if (!OpenEntryAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, &folder)) {
                    return failed(errno);
                }
                folderShown = "/";
            }
            continue;
        }
        if (last) {
            walked->name = name;
            walked->entry = std::move(entry);
            break;
        }
        if (!S_ISDIR(entry.status().st_mode)) return failed(ENOTDIR);
        folder = std::move(entry);
        folderShown = Shown(folderShown, name);
    }
    // The folder is read (its names, a flush) where that is allowed; otherwise it is still the
    // folder, for the calls that work on a path descriptor.
    OpenEntry readable;
    if (OpenEntryAt(folder.fd(), ".", O_RDONLY | O_DIRECTORY, &readable)) {
        folder = std::move(readable);
        walked->folderReadable = true;
    } else if (errno != EACCES) {
        return failed(errno);
    }
    // A link of another account leads only to what that account owns: the entry, or the folder
    // a new entry goes into.
    const bool reached = walked->entry.open();
    const struct stat& end = reached ? walked->entry.status() : folder.status();
    if (foreign && end.st_uid != foreignOwner) {
        struct stat link = {};
        link.st_uid = foreignOwner;
        *error =
            foreignLink + ": " + ForeignLinkRefusal(link, &end, reached || walked->name.empty());
        errno = EPERM;
        return false;
    }
    walked->folder = std::move(folder);
    walked->folderShown = FolderText(folderShown);
    return true;
}
