#include "io/pending_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <vector>

#include "io/file_system.h"

namespace {

TemporaryKind g_temporaryKind = TemporaryKind::kUnnamedWherePossible;

const int kNameAttempts = 100;  // fresh random names tried before a name counts as taken
const size_t kLongestName = 255;

// Whether the process `pid` is alive (or cannot be told apart from one that is).
bool ProcessIsAlive(pid_t pid) {
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// Removes `name` from the folder open at `folder` when it is still the file `ours` (AT_REMOVEDIR
// in `flags` for a folder), so that a name swapped for another entry keeps that entry.
void RemoveIfStill(int folder, const std::string& name, const struct stat& ours, int flags) {
    struct stat now;
    if (Files().StatAt(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(now, ours)) {
        (void)Files().UnlinkAt(folder, name.c_str(), flags);
    }
}

// Whether the entry open at `entry` (its status taken then), found at `name`, is provably a
// partial that a run of this tool made and marked: it belongs to the running user, a file has no
// other name, and it carries the partial mark holding `name` itself. Only the entry's owner (or
// root) can set the mark, and a run sets it only on what it has just made under that name.
bool MarkedPartial(const OpenEntry& entry, const PartialNames& partials, const std::string& name) {
    const struct stat& status = entry.status();
    if (status.st_uid != geteuid() || (S_ISREG(status.st_mode) && status.st_nlink != 1)) {
        return false;
    }
    char mark[kLongestName + 1];
    ssize_t size =
        Files().GetAttribute(entry.fd(), partials.Attribute().c_str(), mark, sizeof mark);
    return size == static_cast<ssize_t>(name.size()) &&
           name.compare(0, name.size(), mark, name.size()) == 0;
}

// Whether the entry open at `entry` is as a run makes a partial in the moment before it marks
// it: the running user's, without any permission bits, and, for a file, empty and of one link.
// Nothing is lost with it: it holds no byte, and a folder is only removed when it is empty.
bool UnmarkedNewPartial(const OpenEntry& entry) {
    const struct stat& status = entry.status();
    return status.st_uid == geteuid() && (status.st_mode & 07777) == 0 &&
           (S_ISDIR(status.st_mode) || (status.st_size == 0 && status.st_nlink == 1));
}

// Removes the entry `name` of the folder `parent` when it is a file or folder that a run made as
// a partial (MarkedPartial, or UnmarkedNewPartial), taken by a descriptor of its own without
// following a link: a file while the name still holds it; a marked folder emptied through its
// own descriptor of the plain files of the running user; a folder removed once it is empty.
// Anything else stays.
void RemoveProvenPartial(const OpenEntry& parent, const PartialNames& partials,
                         const std::string& name) {
    OpenEntry entry;
    if (!OpenEntryAt(parent.fd(), name.c_str(), O_PATH | O_NOFOLLOW, &entry) ||
        !(S_ISREG(entry.status().st_mode) || S_ISDIR(entry.status().st_mode))) {
        return;
    }
    bool marked = MarkedPartial(entry, partials, name);
    if (!marked && !UnmarkedNewPartial(entry)) return;
    if (S_ISREG(entry.status().st_mode)) {
        RemoveIfStill(parent.fd(), name, entry.status(), 0);
        return;
    }
    OpenEntry folder;
    std::vector<std::string> names;
    if (marked && OpenEntryAt(entry.fd(), ".", O_RDONLY | O_DIRECTORY, &folder) &&
        Files().ListFolder(folder.fd(), &names) == 0) {
        for (const std::string& inside : names) {
            struct stat status;
            if (Files().StatAt(folder.fd(), inside.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(status.st_mode) && status.st_uid == geteuid()) {
                (void)Files().UnlinkAt(folder.fd(), inside.c_str(), 0);
            }
        }
    }
    RemoveIfStill(parent.fd(), name, entry.status(), AT_REMOVEDIR);
}

// Writes all of [data, data + size) to fd, resuming after short writes. Returns false with errno
// set when a write fails.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = Files().Write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Gives the unnamed file `fd` the name `name` in the folder open at `folder`. Returns false with
// errno set (EEXIST when the name is taken).
bool LinkUnnamed(int fd, int folder, const std::string& name) {
    char procPath[64];
    snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (Files().LinkAt(AT_FDCWD, procPath, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT) return false;
    // No /proc: the same by the descriptor itself, which needs more privilege.
    return Files().LinkAt(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Whether `name` in the folder open at `folder` holds the file `ours`.
bool Holds(int folder, const std::string& name, const struct stat& ours) {
    struct stat now;
    return Files().StatAt(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(now, ours);
}

// Renames `from` in `fromFolder` to `to` in `toFolder` with `flags` (RENAME_EXCHANGE,
// RENAME_NOREPLACE), also on a file system that has not got the flag: an exchange is then a
// rename over `to` (*exchanged false), a rename only where nothing is checks first.
bool RenameWith(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                unsigned flags, bool* exchanged) {
    *exchanged = flags == RENAME_EXCHANGE;
    if (Files().RenameAt(fromFolder, from.c_str(), toFolder, to.c_str(), flags) == 0) return true;
    if (errno == ENOENT && flags == RENAME_EXCHANGE) {
        // Nothing at `to` any more: the file goes where nothing is.
        return RenameWith(fromFolder, from, toFolder, to, RENAME_NOREPLACE, exchanged);
    }
    if (errno != EINVAL) return false;
    *exchanged = false;
    struct stat taken;
    if (flags == RENAME_NOREPLACE &&
        Files().StatAt(toFolder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return Files().RenameAt(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0;
}

}  // namespace

TemporaryKind SetTemporaryKindForTests(TemporaryKind kind) {
    TemporaryKind before = g_temporaryKind;
    g_temporaryKind = kind;
    return before;
}

TemporaryKind CurrentTemporaryKind() {
    return g_temporaryKind;
}

void MarkPartial(int fd, const PartialNames& partials, const std::string& partial) {
    (void)Files().SetAttribute(fd, partials.Attribute().c_str(), partial.data(), partial.size());
}

bool MakePartialFolder(int parent, const PartialNames& partials, const std::string& partial,
                       bool* made, OpenEntry* folder) {
    *made = Files().MakeFolderAt(parent, partial.c_str(), 0) == 0;
    if (!*made) return false;
    // The folder just made, of this user, without permission bits: anything else took its name.
    OpenEntry entry;
    if (!OpenEntryAt(parent, partial.c_str(), O_PATH | O_NOFOLLOW, &entry)) return false;
    if (!S_ISDIR(entry.status().st_mode) || entry.status().st_uid != geteuid() ||
        (entry.status().st_mode & 07777) != 0) {
        errno = kSwappedEntry;
        return false;
    }
    MarkPartial(entry.fd(), partials, partial);
    return Files().ChangeMode(entry.fd(), 0700) == 0 &&
           OpenEntryAt(entry.fd(), ".", O_RDONLY | O_DIRECTORY, folder);
}

bool UnmarkPartial(int fd, const PartialNames& partials) {
    if (Files().RemoveAttribute(fd, partials.Attribute().c_str()) == 0) return true;
    // No mark, or no extended attributes on this file system: nothing to remove either way.
    return errno == ENODATA || errno == ENOTSUP;
}

std::string ErrorText(int error) {
    if (error == kSwappedEntry) return "a name it made was swapped for another entry meanwhile";
    return strerror(error);
}

bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

mode_t CurrentUmask() {
    // Reading the mask means setting it, so it is set back at once.
    mode_t mask = umask(0);
    (void)umask(mask);
    return mask;
}

std::string PartialNames::Random(const std::string& name) const {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(seed >>= 3);
    }
    // "NAME.PROGRAM-partial-PID-": the start of every partial name this process gives NAME.
    std::string partial = name + m_mark + std::to_string(getpid()) + "-";
    for (unsigned char byte : bytes) partial += kLetters[byte % (sizeof kLetters - 1)];
    return partial;
}

pid_t PartialNames::Process(const std::string& entry, const std::string& name) const {
    size_t mark = entry.rfind(m_mark);
    if (mark == std::string::npos) return 0;
    if (!name.empty() && (mark != name.size() || entry.compare(0, mark, name) != 0)) return 0;
    // The process id and the dash after it; other names are not partial files of this program.
    size_t digits = mark + m_mark.size(), end = digits;
    while (end < entry.size() && entry[end] >= '0' && entry[end] <= '9') ++end;
    if (end == digits || end - digits > 9 || end >= entry.size() || entry[end] != '-') return 0;
    return static_cast<pid_t>(atol(entry.substr(digits, end - digits).c_str()));
}

void RemoveStalePartials(const OpenEntry& folder, const PartialNames& partials,
                         const std::string& name) {
    std::vector<std::string> names;
    if (Files().ListFolder(folder.fd(), &names) != 0) return;
    for (const std::string& entry : names) {
        pid_t pid = partials.Process(entry, name);
        if (pid != 0 && pid != getpid() && !ProcessIsAlive(pid)) {
            RemoveProvenPartial(folder, partials, entry);
        }
    }
}

PendingFile::~PendingFile() {
    Discard();
}

bool PendingFile::Start(int folder, const std::string& name, TemporaryKind kind) {
    Discard();
    m_folder = folder;
    m_name = name;
    m_placed = false;
    m_placedFolder = -1;
    m_placedName.clear();
    if (kind == TemporaryKind::kUnnamedWherePossible) {
        m_fd = Files().OpenAt(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd < 0 && !NoUnnamedFiles(errno)) return false;
    }
    for (int attempt = 0; m_fd < 0 && attempt < kNameAttempts; ++attempt) {
        // Private until it is complete; O_EXCL never follows a link at the name.
        std::string partial = m_partials.Random(name);
        // Made without permission bits until it is marked (UnmarkedNewPartial).
        m_fd = Files().OpenAt(folder, partial.c_str(),
                              O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (m_fd >= 0) {
            m_partial = partial;
            MarkPartial(m_fd, m_partials, partial);
        }
        if (m_fd < 0 && errno != EEXIST) return false;
    }
    if (m_fd < 0) return false;  // errno is EEXIST
    bool started = Files().StatAt(m_fd, "", &m_status, AT_EMPTY_PATH) == 0 &&
                   // A named file, marked, gets the mode a plain new file would get.
                   (m_partial.empty() || Files().ChangeMode(m_fd, 0666 & ~CurrentUmask()) == 0);
    if (!started) {
        int saved = errno;
        Discard();
        errno = saved;
    }
    return started;
}

bool PendingFile::Write(const void* data, size_t size) {
    return WriteAll(m_fd, static_cast<const char*>(data), size);
}

bool PendingFile::TakeOwnerAndMode(const struct stat& old) {
    // Owner and group where this process may give them, or at least the group.
    if (Files().ChangeOwner(m_fd, old.st_uid, old.st_gid) != 0) {
        (void)Files().ChangeOwner(m_fd, static_cast<uid_t>(-1), old.st_gid);
    }
    return Files().ChangeMode(m_fd, old.st_mode & 0777) == 0;
}

bool PendingFile::Sync() {
    return Files().Sync(m_fd) == 0;
}

bool PendingFile::TakePartialName() {
    if (!m_partial.empty()) return true;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string partial = m_partials.Random(m_name);
        // Marked before it has the name, so that a kill after the link leaves a proven partial.
        MarkPartial(m_fd, m_partials, partial);
        if (LinkUnnamed(m_fd, m_folder, partial)) {
            m_partial = partial;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool PendingFile::Place(int folder, const std::string& name, bool replace) {
    if (m_partial.empty()) {
        if (LinkUnnamed(m_fd, folder, name)) {  // a free name takes the file in one step
            m_placed = true;
            m_placedFolder = folder;
            m_placedName = name;
            return true;
        }
        if (errno != EEXIST || !replace || !TakePartialName()) return false;
    }
    if (!Holds(m_folder, m_partial, m_status)) {
        errno = kSwappedEntry;
        return false;
    }
    // The file leaves the partial state without the mark, so that it never proves a partial
    // again under whatever name it is given later.
    if (!UnmarkPartial(m_fd, m_partials)) return false;
    bool exchanged = false;
    if (!RenameWith(m_folder, m_partial, folder, name, replace ? RENAME_EXCHANGE : RENAME_NOREPLACE,
                    &exchanged)) {
        return false;
    }
    // Whatever the rename brought to the name other than this file goes back where it was.
    struct stat old = {};
    bool oldIsFolder =
        exchanged && Files().StatAt(m_folder, m_partial.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(old.st_mode);
    if (!Holds(folder, name, m_status) || oldIsFolder) {
        bool back;
        (void)RenameWith(exchanged ? m_folder : folder, exchanged ? m_partial : name,
                         exchanged ? folder : m_folder, exchanged ? name : m_partial,
                         exchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE, &back);
        errno = oldIsFolder ? EISDIR : kSwappedEntry;
        return false;
    }
    // The old file now has the partial name; it goes as a rename over it would have taken it.
    if (exchanged) (void)Files().UnlinkAt(m_folder, m_partial.c_str(), 0);
    m_partial.clear();
    m_placed = true;
    m_placedFolder = folder;
    m_placedName = name;
    return true;
}

void PendingFile::RemovePlaced() {
    if (m_placed && m_placedFolder >= 0) RemoveIfStill(m_placedFolder, m_placedName, m_status, 0);
    m_placedFolder = -1;
}

bool PendingFile::Close() {
    int closed = Files().Close(m_fd);
    m_fd = -1;
    return closed == 0;
}

void PendingFile::Discard() {
    CloseQuietly(m_fd);
    m_fd = -1;
    // The partial name is this run's own: whatever holds it goes (a folder cannot).
    if (!m_partial.empty()) (void)Files().UnlinkAt(m_folder, m_partial.c_str(), 0);
    m_partial.clear();
}
