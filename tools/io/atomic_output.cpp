#include "io/atomic_output.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/file_info.h"
#include "io/paths.h"

namespace {

TemporaryKind g_temporaryKind = TemporaryKind::kUnnamedWherePossible;

const char kPartialMark[] = ".pack_image-partial-";

// The last part of `path`.
std::string NameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `path` without trailing slashes ("dir/" names the folder "dir"; "/" stays).
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "BESIDE.pack_image-partial-PID-": the start of every partial name this process gives BESIDE.
std::string PartialPrefix(const std::string& beside) {
    return beside + kPartialMark + std::to_string(getpid()) + "-";
}

// Whether the process `pid` is alive (or cannot be told apart from one that is).
bool ProcessIsAlive(pid_t pid) {
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// The process's file mode creation mask. Reading it means setting it, so it is set back at once.
mode_t CurrentUmask() {
    mode_t mask = umask(0);
    (void)umask(mask);
    return mask;
}

// "BESIDE.pack_image-partial-PID-" and six random letters or digits, not checked for being free.
std::string RandomPartialName(const std::string& beside) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(seed >>= 3);
    }
    std::string name = PartialPrefix(beside);
    for (unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

// Writes all of [data, data + size) to fd, resuming after short writes. Returns false with errno
// set when a write fails.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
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

// Flushes the folder `folder`, so that a name just linked or renamed in it survives a crash.
// Returns false with errno set.
bool SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    int saved = errno;
    (void)close(fd);
    errno = saved;
    return synced;
}

// EOPNOTSUPP, EISDIR and EINVAL from an O_TMPFILE open mean the file system (or the kernel) has
// no unnamed files.
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file `fd` the name `path`. Returns false with errno set (EEXIST when the name
// is taken).
bool LinkUnnamed(int fd, const std::string& path) {
    char procPath[64];
    snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, procPath, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    // No /proc: the same by the descriptor itself, which needs more privilege.
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// Removes the folder `folder` and the plain files in it. Its own partial folders hold nothing
// else.
void RemoveFolderOfFiles(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir != nullptr) {
        for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            (void)unlink((folder + "/" + entry->d_name).c_str());
        }
        (void)closedir(dir);
    }
    (void)rmdir(folder.c_str());
}

// Refuses a thing at `path` that is not a plain file (nothing there is fine). Returns false with
// *error set, naming it as `shown`; *old is then what is there, and *exists says whether it is.
bool CheckPlainFile(const std::string& path, const std::string& shown, struct stat* old,
                    bool* exists, std::string* error) {
    *exists = lstat(path.c_str(), old) == 0;
    if (!*exists || S_ISREG(old->st_mode)) return true;
    *error = shown + ": expected a regular file, got " + FileKindPhrase(KindOfMode(old->st_mode));
    return false;
}

}  // namespace

bool FollowLinks(const std::string& path, std::string* followed, std::string* error) {
    std::string at = path;
    for (int hop = 0; hop <= 40; ++hop) {  // the kernel's own limit on a chain of links
        char target[PATH_MAX];
        ssize_t length = readlink(at.c_str(), target, sizeof target);
        if (length < 0 && (errno == EINVAL || errno == ENOENT || errno == ENOTDIR)) {
            *followed = at;  // not a link, or nothing there yet
            return true;
        }
        if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) {
            if (length == 0) errno = ENOENT;
            if (length > 0) errno = ENAMETOOLONG;
            *error = path + ": cannot follow the link: " + strerror(errno);
            return false;
        }
        std::string next(target, static_cast<size_t>(length));
        size_t slash = at.find_last_of('/');
        if (next[0] != '/' && slash != std::string::npos) next = at.substr(0, slash + 1) + next;
        at = next;
    }
    *error = path + ": cannot follow the link: " + strerror(ELOOP);
    return false;
}

void RemoveStalePartials(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        std::string entryName = entry->d_name;
        size_t mark = entryName.rfind(kPartialMark);
        if (mark == std::string::npos) continue;
        if (!name.empty() && (mark != name.size() || entryName.compare(0, mark, name) != 0)) {
            continue;
        }
        // The process id and the dash after it; other names are not partial files of this tool.
        size_t digits = mark + sizeof kPartialMark - 1, end = digits;
        while (end < entryName.size() && entryName[end] >= '0' && entryName[end] <= '9') ++end;
        if (end == digits || end - digits > 9 || end >= entryName.size() || entryName[end] != '-') {
            continue;
        }
        pid_t pid = static_cast<pid_t>(atol(entryName.substr(digits, end - digits).c_str()));
        if (pid != getpid() && !ProcessIsAlive(pid)) stale.push_back(folder + "/" + entryName);
    }
    (void)closedir(dir);
    for (const std::string& path : stale) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            RemoveFolderOfFiles(path);
        } else {
            (void)unlink(path.c_str());
        }
    }
}

TemporaryKind SetTemporaryKindForTests(TemporaryKind kind) {
    TemporaryKind before = g_temporaryKind;
    g_temporaryKind = kind;
    return before;
}

PendingFile::~PendingFile() {
    Discard();
}

bool PendingFile::Start(const std::string& beside, TemporaryKind kind) {
    Discard();
    m_beside = beside;
    m_placed = false;
    if (kind == TemporaryKind::kUnnamedWherePossible) {
        m_fd = open(FolderOf(beside).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0 || !NoUnnamedFiles(errno)) return m_fd >= 0;
    }
    std::string name = PartialPrefix(beside) + "XXXXXX";
    m_fd = mkostemp(&name[0], O_CLOEXEC);
    if (m_fd < 0) return false;
    m_partial = name;
    // mkostemp makes the file private; give it the mode a plain new file would get.
    if (fchmod(m_fd, 0666 & ~CurrentUmask()) != 0) {
        int saved = errno;
        Discard();
        errno = saved;
        return false;
    }
    return true;
}

bool PendingFile::Write(const void* data, size_t size) {
    return WriteAll(m_fd, static_cast<const char*>(data), size);
}

bool PendingFile::TakeOwnerAndMode(const struct stat& old) {
    // Owner and group where this process may give them, or at least the group.
    if (fchown(m_fd, old.st_uid, old.st_gid) != 0)
        (void)fchown(m_fd, static_cast<uid_t>(-1), old.st_gid);
    return fchmod(m_fd, old.st_mode & 07777) == 0;
}

bool PendingFile::Sync() {
    return fsync(m_fd) == 0;
}

bool PendingFile::TakePartialName() {
    if (!m_partial.empty()) return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = RandomPartialName(m_beside);
        if (LinkUnnamed(m_fd, name)) {
            m_partial = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool PendingFile::Place(const std::string& path) {
    if (m_partial.empty()) {
        struct stat old;
        if (lstat(path.c_str(), &old) != 0 && errno == ENOENT) {
            if (LinkUnnamed(m_fd, path)) {
                m_placed = true;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        if (!TakePartialName()) return false;
    }
    if (rename(m_partial.c_str(), path.c_str()) != 0) return false;
    m_partial.clear();
    m_placed = true;
    return true;
}

bool PendingFile::Close() {
    int closed = close(m_fd);
    m_fd = -1;
    return closed == 0;
}

void PendingFile::Discard() {
    if (m_fd >= 0) (void)close(m_fd);
    m_fd = -1;
    if (!m_partial.empty()) (void)unlink(m_partial.c_str());
    m_partial.clear();
}

AtomicFile::~AtomicFile() {
    Discard();
}

bool AtomicFile::Abandon(const char* what, std::string* error) {
    int reason = errno;
    Discard();
    *error = m_shown + ": " + what + ": " + strerror(reason);
    return false;
}

bool AtomicFile::Open(const std::string& path, std::string* error) {
    Discard();
    if (!FollowLinks(path, &m_path, error)) return false;
    m_shown = m_path == path ? path : path + " -> " + m_path;
    struct stat old;
    bool replacing = false;
    if (!CheckPlainFile(m_path, m_shown, &old, &replacing, error)) return false;
    RemoveStalePartials(FolderOf(m_path), NameOf(m_path));
    if (!m_pending.Start(m_path, g_temporaryKind) ||
        (replacing && !m_pending.TakeOwnerAndMode(old))) {
        return Abandon("cannot create the output beside it", error);
    }
    return true;
}

bool AtomicFile::Write(const void* data, size_t size, std::string* error) {
    if (m_pending.Write(data, size)) return true;
    return Abandon("cannot write the output", error);
}

bool AtomicFile::Commit(std::string* error) {
    if (!m_pending.Sync()) return Abandon("cannot write the output", error);
    struct stat now;
    bool exists = false;
    if (!CheckPlainFile(m_path, m_shown, &now, &exists, error)) {
        Discard();
        return false;
    }
    if (!m_pending.Place(m_path)) return Abandon("cannot put the output in place", error);
    if (!m_pending.Close() || !SyncFolder(FolderOf(m_path))) {
        *error =
            m_shown + ": written, but its folder cannot be flushed to disk: " + strerror(errno);
        return false;
    }
    return true;
}

void AtomicFile::Discard() {
    m_pending.Discard();
}

AtomicFolder::~AtomicFolder() {
    Discard();
}

bool AtomicFolder::Abandon(const std::string& what, std::string* error) {
    int reason = errno;
    Discard();
    *error = m_shown + ": " + what + ": " + strerror(reason);
    return false;
}

bool AtomicFolder::Open(const std::string& path, std::string* error) {
    Discard();
    m_kind = g_temporaryKind;
    m_inPlace = false;
    std::string named = WithoutTrailingSlashes(path);
    if (!FollowLinks(named, &m_path, error)) return false;
    m_shown = m_path == named ? path : path + " -> " + m_path;
    m_parent = FolderOf(m_path);
    RemoveStalePartials(m_parent, NameOf(m_path));
    struct stat info;
    if (lstat(m_path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            *error = m_shown + ": exists and is not a folder; give a new folder";
            return false;
        }
        RemoveStalePartials(m_path, "");
        DIR* dir = opendir(m_path.c_str());
        if (dir == nullptr) return Abandon("cannot read the folder", error);
        bool empty = true;
        for (struct dirent* entry = readdir(dir); entry != nullptr && empty; entry = readdir(dir)) {
            empty = strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
        }
        (void)closedir(dir);
        if (!empty) {
            *error = m_shown + ": exists and is not empty; give a new or an empty folder";
            return false;
        }
        m_inPlace = true;  // the files go straight into it, so it keeps all it has
        return true;
    }
    if (m_kind == TemporaryKind::kUnnamedWherePossible) {
        // Whether the parent takes unnamed files; if so, the partial folder waits for Commit.
        int probe = open(m_parent.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (probe >= 0) {
            (void)close(probe);
            return true;
        }
        if (!NoUnnamedFiles(errno)) return Abandon("cannot create the folder", error);
        m_kind = TemporaryKind::kNamed;
    }
    std::string gathering = PartialPrefix(m_path) + "XXXXXX";
    if (mkdtemp(&gathering[0]) == nullptr) return Abandon("cannot create the folder", error);
    m_gathering = gathering;
    return true;
}

bool AtomicFolder::StartFile(const std::string& name, std::string* error) {
    m_files.push_back(File{name, std::unique_ptr<PendingFile>(new PendingFile)});
    // In place the files wait in the folder itself. For a new folder unnamed files wait in the
    // parent, named ones in the partial folder.
    std::string beside = m_inPlace             ? m_path + "/" + name
                         : m_gathering.empty() ? m_path
                                               : m_gathering + "/" + name;
    if (!m_files.back().pending->Start(beside, m_kind))
        return Abandon("cannot write " + name, error);
    return true;
}

bool AtomicFolder::Write(const void* data, size_t size, std::string* error) {
    if (m_files.back().pending->Write(data, size)) return true;
    return Abandon("cannot write " + m_files.back().name, error);
}

bool AtomicFolder::Commit(std::string* error) {
    for (const File& file : m_files) {
        if (!file.pending->Sync()) return Abandon("cannot write " + file.name, error);
    }
    return m_inPlace ? CommitInPlace(error) : CommitNewFolder(error);
}

bool AtomicFolder::CommitNewFolder(std::string* error) {
    if (m_gathering.empty()) {
        std::string gathering = PartialPrefix(m_path) + "XXXXXX";
        if (mkdtemp(&gathering[0]) == nullptr) return Abandon("cannot create the folder", error);
        m_gathering = gathering;
    }
    for (const File& file : m_files) {
        if (!file.pending->Place(m_gathering + "/" + file.name)) {
            return Abandon("cannot write " + file.name, error);
        }
    }
    if (chmod(m_gathering.c_str(), 0777 & ~CurrentUmask()) != 0 || !SyncFolder(m_gathering)) {
        return Abandon("cannot flush the folder to disk", error);
    }
    // Only where nothing is: an empty folder that took the name since Open is refused too, as
    // it would be filled in place otherwise.
    if (renameat2(AT_FDCWD, m_gathering.c_str(), AT_FDCWD, m_path.c_str(), RENAME_NOREPLACE) != 0 &&
        (errno != EINVAL || rename(m_gathering.c_str(), m_path.c_str()) != 0)) {
        return Abandon("cannot put the folder in place", error);
    }
    m_gathering.clear();
    for (const File& file : m_files) (void)file.pending->Close();
    m_files.clear();
    if (!SyncFolder(m_parent)) {
        *error = m_shown +
                 ": written, but its parent folder cannot be flushed to disk: " + strerror(errno);
        return false;
    }
    return true;
}

bool AtomicFolder::CommitInPlace(std::string* error) {
    // Every file gets a name that says it is partial first, so that a kill while they are
    // renamed leaves a folder that shows it is incomplete.
    for (const File& file : m_files) {
        if (!file.pending->TakePartialName()) return Abandon("cannot write " + file.name, error);
    }
    for (const File& file : m_files) {
        std::string path = m_path + "/" + file.name;
        struct stat taken;
        if (lstat(path.c_str(), &taken) == 0) {
            errno = EEXIST;  // something took the name since Open; it stays
            return Abandon("cannot write " + file.name, error);
        }
        if (!file.pending->Place(path)) return Abandon("cannot write " + file.name, error);
        m_renamed.push_back(path);
    }
    for (const File& file : m_files) (void)file.pending->Close();
    m_files.clear();
    m_renamed.clear();
    if (!SyncFolder(m_path)) {
        *error =
            m_shown + ": written, but the folder cannot be flushed to disk: " + strerror(errno);
        return false;
    }
    return true;
}

void AtomicFolder::Discard() {
    // A pending file removes itself unless placed; placed ones are in the partial folder or
    // among the renamed files.
    m_files.clear();
    for (const std::string& path : m_renamed) (void)unlink(path.c_str());
    m_renamed.clear();
    if (!m_gathering.empty()) RemoveFolderOfFiles(m_gathering);
    m_gathering.clear();
}
