// A path walked one name at a time by descriptor, its links followed by the tool itself under
// the rules of shared_folders.h: what the tool writes, removes or reads as a package is reached
// through folders it holds open, never through a path that the system resolves again later.
#pragma once

#include <sys/stat.h>

#include <string>

// A descriptor and the status its file had when it was taken; closed when it goes.
class OpenEntry {
  public:
    OpenEntry() = default;
    ~OpenEntry() {
        Reset();
    }
    OpenEntry(OpenEntry&& other) noexcept;
    OpenEntry& operator=(OpenEntry&& other) noexcept;
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

    // Takes `fd` (not negative) and reads its status. Returns false with errno set when the
    // status cannot be read; the descriptor is then closed.
    bool Take(int fd);
    // Closes the descriptor.
    void Reset();

    bool open() const {
        return m_fd >= 0;
    }
    int fd() const {
        return m_fd;
    }
    const struct stat& status() const {
        return m_status;
    }

  private:
    int m_fd = -1;
    struct stat m_status = {};
};

// Opens `name` in the folder `at` as `flags` say (O_CLOEXEC added) into *entry. Returns false
// with errno set.
bool OpenEntryAt(int at, const char* name, int flags, OpenEntry* entry);

// Whether two statuses are of one file (device and inode).
bool SameFile(const struct stat& a, const struct stat& b);

// Which links a walk follows, besides the rule for shared folders that holds for every walk.
enum class LinkOwners {
    kAnyone,             // the links of any account outside shared folders
    kRunningUserOrRoot,  // only links of the running user or root (PackageLinkRefusal)
};

// Where a walked path ends.
struct WalkedPath {
    // The folder that holds the path's last entry, opened for reading (or, where reading it is
    // not allowed, as a path only, and folderReadable is false), with its status.
    OpenEntry folder;
    bool folderReadable = false;
    std::string folderShown;  // how messages name that folder
    // The last entry's name in that folder; "" when the path ends at a folder that it does not
    // name ("/", ".", "a/.."), which `folder` then is.
    std::string name;
    // The last entry, a link's end (never a link), opened as a path (O_PATH), when it exists.
    OpenEntry entry;
    // How messages name the path: as given, or "PATH -> TARGET" when its last part is a link.
    std::string shown;
    bool lastIsLink = false;   // the path's last name is a link (followed to `entry` or `name`)
    bool endsInSlash = false;  // the path ends in "/", as a folder's may
};

// Walks `path` from the folder `start` (AT_FDCWD for the current one; an absolute path starts
// at the root), which messages name `startShown` ("" for the current folder: the path as given).
// Each folder on the way is opened from the one before without following a link (O_NOFOLLOW); a
// link is read through a descriptor of its own and followed only where the rules allow it
// (SharedFolderLinkRefusal, PackageLinkRefusal for kRunningUserOrRoot, and a link of another
// account than the running user or root only to what that account owns: ForeignLinkRefusal), for
// at most 40 links, as the kernel does. A last entry that does not exist is fine (walked->entry is
// then closed); a folder on the way must exist. Returns true with *walked set; otherwise false with
// errno set (EPERM for a link the rules refuse) and *error set to one line: "SHOWN: WHAT: REASON"
// for a failed call ("No such file or directory" for a missing folder on the way), "PATH: cannot
// follow the link: REASON" for a link that cannot be read or too many links, "LINK -> TARGET:
// REASON" for a link the rules refuse.
bool WalkPath(int start, const std::string& startShown, const std::string& path, LinkOwners owners,
              const char* what, WalkedPath* walked, std::string* error);
