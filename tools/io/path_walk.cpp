#include "io/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "io/file_system.h"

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

namespace {

// A walk under way: the names still to walk, the folder reached so far and how messages name it,
// and the links followed.
struct Walk {
    std::string named;  // the path as messages name it
    const char* what;   // what a failed call could not do, for messages
    std::deque<std::string> names;
    OpenEntry folder;
    std::string folderShown;
    std::string at;  // where the chain of the path's last name leads, as text
    int links = 0;
};

// Sets *error to "SHOWN: WHAT: REASON" and errno to `reason`. Returns false.
bool Failed(const std::string& shown, const char* what, int reason, std::string* error) {
    *error = shown + ": " + what + ": " + strerror(reason);
    errno = reason;
    return false;
}

// Sets *error to "ABOUT: REASON" for a refusal of the rule, and errno to EPERM. Returns false.
bool Refused(const std::string& about, const std::string& reason, std::string* error) {
    *error = about + ": " + reason;
    errno = EPERM;
    return false;
}

// Follows the link `name`, open at `link` in the walk's folder, when the rule allows it: its
// target's names come next, from the root for an absolute target. Returns false with errno and
// *error set, as WalkPath gives them.
bool FollowLink(Walk* walk, const std::string& name, const OpenEntry& link, bool last,
                WalkRule* rule, WalkedPath* walked, std::string* error) {
    std::string target;
    if (++walk->links > kLinkLimit || !ReadLink(link.fd(), &target)) {
        int reason = walk->links > kLinkLimit ? ELOOP : errno;
        return Failed(walk->named, "cannot follow the link", reason, error);
    }
    const std::string shown = Shown(walk->folderShown, name) + " -> " + target;
    const std::string folderText = FolderText(walk->folderShown);
    std::string refusal = rule->Follow({walk->folder.status(), folderText, link.status(), shown});
    if (!refusal.empty()) return Refused(shown, refusal, error);
    if (last) {
        walk->at = ChainTarget(walk->at, target);
        walked->shown = walk->named + " -> " + walk->at;
        walked->lastIsLink = true;
    }
    AppendNames(target, &walk->names, true);
    if (target[0] == '/') {
        if (!OpenEntryAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, &walk->folder)) {
            return Failed(walked->shown, walk->what, errno, error);
        }
        walk->folderShown = "/";
    }
    return true;
}

// Ends the walk once its names are used up: opens the folder reached for reading where that is
// allowed (its names, a flush; otherwise it stays a path descriptor, for the calls that work on
// one), asks the rule about the end and hands the folder to *walked. Returns false with errno and
// *error set, as WalkPath gives them.
bool EndWalk(Walk* walk, WalkRule* rule, WalkedPath* walked, std::string* error) {
    OpenEntry readable;
    if (OpenEntryAt(walk->folder.fd(), ".", O_RDONLY | O_DIRECTORY, &readable)) {
        walk->folder = std::move(readable);
        walked->folderReadable = true;
    } else if (errno != EACCES) {
        return Failed(walked->shown, walk->what, errno, error);
    }
    const bool reached = walked->entry.open();
    EndRefusal refusal = rule->End(reached ? walked->entry.status() : walk->folder.status(),
                                   reached || walked->name.empty());
    if (!refusal.reason.empty()) return Refused(refusal.link, refusal.reason, error);
    walked->folder = std::move(walk->folder);
    walked->folderShown = FolderText(walk->folderShown);
    return true;
}

}  // namespace

bool WalkPath(int start, const std::string& startShown, const std::string& path, WalkRule* rule,
              const char* what, WalkedPath* walked, std::string* error) {
    *walked = WalkedPath();
    rule->Start();
    const bool absolute = !path.empty() && path[0] == '/';
    Walk walk;
    walk.what = what;
    walk.named = absolute ? path : Shown(startShown, path);
    walk.at = WithoutTrailingSlashes(walk.named);
    walk.folderShown = absolute ? "/" : startShown;
    walked->shown = walk.named;
    walked->endsInSlash = !path.empty() && path.back() == '/';
    AppendNames(path, &walk.names, false);
    if (!OpenEntryAt(absolute ? AT_FDCWD : start, absolute ? "/" : ".", O_PATH | O_DIRECTORY,
                     &walk.folder)) {
        return Failed(walked->shown, what, errno, error);
    }
    // Ends when the names are used up: at the last entry, or at a folder the path does not name.
    while (!walk.names.empty()) {
        std::string name = walk.names.front();
        walk.names.pop_front();
        const bool last = walk.names.empty();
        if (name == ".") continue;
        // ".." is the parent of the folder reached (never a link), as the kernel has it: a folder
        // that the path does not name by a name of its own.
        OpenEntry entry;
        int flags = name == ".." ? O_PATH | O_DIRECTORY : O_PATH | O_NOFOLLOW;
        if (!OpenEntryAt(walk.folder.fd(), name.c_str(), flags, &entry)) {
            if (errno == ENOENT && last && name != "..") {
                walked->name = name;
                break;
            }
            return Failed(walked->shown, what, errno, error);
        }
        if (S_ISLNK(entry.status().st_mode)) {
            if (!FollowLink(&walk, name, entry, last, rule, walked, error)) return false;
            continue;
        }
        if (last && name != "..") {
            walked->name = name;
            walked->entry = std::move(entry);
            break;
        }
        if (!S_ISDIR(entry.status().st_mode)) return Failed(walked->shown, what, ENOTDIR, error);
        walk.folder = std::move(entry);
        walk.folderShown = Shown(walk.folderShown, name);
    }
    return EndWalk(&walk, rule, walked, error);
}
