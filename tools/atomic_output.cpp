#include "atomic_output.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TemporaryKind g_temporaryKind = TemporaryKind::kUnnamedWherePossible;

const char kPartialMark[] = ".pack_image-partial-";

// The folder that holds `path`.
std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The process's file mode creation mask. Reading it means setting it, so it is set back at once.
mode_t CurrentUmask() {
    mode_t mask = umask(0);
    (void)umask(mask);
    return mask;
}

// "BESIDE.pack_image-partial-" and six random letters or digits, not checked for being free.
std::string RandomPartialName(const std::string& beside) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(seed >>= 3);
    }
    std::string name = beside + kPartialMark;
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

}  // namespace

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
        m_fd = open(ParentOf(beside).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0 || !NoUnnamedFiles(errno)) return m_fd >= 0;
    }
    std::string name = beside + kPartialMark + "XXXXXX";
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

bool AtomicFile::Fail(const char* what, std::string* error) {
    int reason = errno;
    Discard();
    *error = m_path + ": " + what + ": " + strerror(reason);
    return false;
}

bool AtomicFile::Open(const std::string& path, std::string* error) {
    Discard();
    m_path = path;
    if (!m_pending.Start(path, g_temporaryKind)) {
        return Fail("cannot create the output beside it", error);
    }
    return true;
}

bool AtomicFile::Write(const void* data, size_t size, std::string* error) {
    if (m_pending.Write(data, size)) return true;
    return Fail("cannot write the output", error);
}

bool AtomicFile::Commit(std::string* error) {
    if (!m_pending.Sync()) return Fail("cannot write the output", error);
    if (!m_pending.Place(m_path)) return Fail("cannot put the output in place", error);
    if (!m_pending.Close() || !SyncFolder(ParentOf(m_path))) {
        *error = m_path + ": written, but its folder cannot be flushed to disk: " + strerror(errno);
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

bool AtomicFolder::Fail(const std::string& what, std::string* error) {
    int reason = errno;
    Discard();
    *error = m_path + ": " + what + ": " + strerror(reason);
    return false;
}

bool AtomicFolder::Open(const std::string& path, std::string* error) {
    Discard();
    m_kind = g_temporaryKind;
    m_path = path;
    m_parent = ParentOf(path);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            *error = path + ": exists and is not a folder; give a new folder";
            return false;
        }
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) return Fail("cannot read the folder", error);
        bool empty = true;
        for (struct dirent* entry = readdir(dir); entry != nullptr && empty; entry = readdir(dir)) {
            empty = strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
        }
        (void)closedir(dir);
        if (!empty) {
            *error = path + ": exists and is not empty; give a new or an empty folder";
            return false;
        }
    }
    if (m_kind == TemporaryKind::kUnnamedWherePossible) {
        // Whether the parent takes unnamed files; if so, the partial folder waits for Commit.
        int probe = open(m_parent.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (probe >= 0) {
            (void)close(probe);
            return true;
        }
        if (!NoUnnamedFiles(errno)) return Fail("cannot create the folder", error);
        m_kind = TemporaryKind::kNamed;
    }
    std::string gathering = path + kPartialMark + "XXXXXX";
    if (mkdtemp(&gathering[0]) == nullptr) return Fail("cannot create the folder", error);
    m_gathering = gathering;
    return true;
}

bool AtomicFolder::StartFile(const std::string& name, std::string* error) {
    m_files.push_back(File{name, std::unique_ptr<PendingFile>(new PendingFile)});
    // Unnamed files wait in the parent; named ones are made in the partial folder.
    std::string beside = m_gathering.empty() ? m_path : m_gathering + "/" + name;
    if (!m_files.back().pending->Start(beside, m_kind)) return Fail("cannot write " + name, error);
    return true;
}

bool AtomicFolder::Write(const void* data, size_t size, std::string* error) {
    if (m_files.back().pending->Write(data, size)) return true;
    return Fail("cannot write " + m_files.back().name, error);
}

bool AtomicFolder::Commit(std::string* error) {
    for (const File& file : m_files) {
        if (!file.pending->Sync()) return Fail("cannot write " + file.name, error);
    }
    if (m_gathering.empty()) {
        std::string gathering = m_path + kPartialMark + "XXXXXX";
        if (mkdtemp(&gathering[0]) == nullptr) return Fail("cannot create the folder", error);
        m_gathering = gathering;
    }
    for (const File& file : m_files) {
        if (!file.pending->Place(m_gathering + "/" + file.name)) {
            return Fail("cannot write " + file.name, error);
        }
    }
    if (chmod(m_gathering.c_str(), 0777 & ~CurrentUmask()) != 0 || !SyncFolder(m_gathering)) {
        return Fail("cannot flush the folder to disk", error);
    }
    // Over an empty folder of that name, as Open allowed; a folder that has filled up since is
    // refused by the rename.
    if (rename(m_gathering.c_str(), m_path.c_str()) != 0) {
        return Fail("cannot put the folder in place", error);
    }
    m_gathering.clear();
    for (const File& file : m_files) (void)file.pending->Close();
    m_files.clear();
    if (!SyncFolder(m_parent)) {
        *error = m_path +
                 ": written, but its parent folder cannot be flushed to disk: " + strerror(errno);
        return false;
    }
    return true;
}

void AtomicFolder::Discard() {
    // A pending file removes itself unless placed; placed ones are in the partial folder.
    m_files.clear();
    if (!m_gathering.empty()) RemoveFolderOfFiles(m_gathering);
    m_gathering.clear();
}
