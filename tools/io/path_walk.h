// A path walked one name at a time by descriptor, its links followed by the tool itself under a
// rule the caller gives (shared_folders.h has the rule every walk of the tool follows): what the
// tool writes, removes or reads is reached through folders it holds open, never through a path
// that the system resolves again later.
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

// A link a walk meets: the folder it lies in (its status, and how messages name it) and the link
// itself (its status, and "FOLDER/NAME -> TARGET").
struct MetLink {
    const struct stat& folder;
    const std::string& folderShown;
    const struct stat& status;
    const std::string& shown;
};

// A rule's refusal of where a walk ends: the link it is about ("FOLDER/NAME -> TARGET") and the
// reason, one phrase; an empty reason lets the walk end there.
struct EndRefusal {
    std::string link;
    std::string reason;
};

// What a walk asks before it follows a link and before it ends. One rule serves one walk at a
// time: the walk starts it, tells it every link it follows, and asks it about the end.
class WalkRule {
  public:
    virtual ~WalkRule() = default;
    // Forgets the links of an earlier walk.
    virtual void Start() = 0;
    // Whether the walk may follow `link`. Returns "" when it may; otherwise the reason, one
    // phrase.
    virtual std::string Follow(const MetLink& link) = 0;
    // Whether the walk may end at `end`, after the links it was told about: the last entry, or
    // the folder the path names when `reached`, otherwise the folder a new entry would go into.
    virtual EndRefusal End(const struct stat& end, bool reached) = 0;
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
// link is read through a descriptor of its own and followed when `rule` allows it, for at most 40
// links, as the kernel does. A last entry that does not exist is fine (walked->entry is then
// closed); a folder on the way must exist. Returns true with *walked set; otherwise false with
// errno set (EPERM for a link or an end the rule refuses) and *error set to one line: "SHOWN:
// WHAT: REASON" for a failed call ("No such file or directory" for a missing folder on the way),
// "PATH: cannot follow the link: REASON" for a link that cannot be read or too many links,
// "LINK -> TARGET: REASON" for a refusal of the rule.
bool WalkPath(int start, const std::string& startShown, const std::string& path, WalkRule* rule,
              const char* what, WalkedPath* walked, std::string* error);
