#include "atomic_output.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kPartialSuffix[] = ".pack_image-partial-XXXXXX";

// The folder that holds `path`.
std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Reason(int error) {
    return strerror(error);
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

// Opens an unnamed file in `folder`, or returns -1 with errno set. EOPNOTSUPP, EISDIR and
// EINVAL mean the file system (or the kernel) has no unnamed files.
int OpenUnnamed(const std::string& folder) {
    return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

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

// Makes a name "PATH.pack_image-partial-XXXXXX" that nothing has yet: a fresh file, opened, when
// fd is not null, otherwise a fresh folder. Returns the name, or "" with errno set.
std::string MakePartial(const std::string& path, int* fd) {
    std::string name = path + kPartialSuffix;
    if (fd != nullptr) {
        *fd = mkostemp(&name[0], O_CLOEXEC);
        if (*fd < 0) return "";
        // mkostemp makes the file private; give it the mode a plain new file would get.
        mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(*fd, 0666 & ~mask);
        return name;
    }
    if (mkdtemp(&name[0]) == nullptr) return "";
    return name;
}

// Links the unnamed file under a fresh partial name beside `path`. Returns the name, or "" with
// errno set.
std::string LinkUnderPartialName(int fd, const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // mkstemp's way to find a free name, without keeping the file it makes.
        int probe = -1;
        std::string name = MakePartial(path, &probe);
        if (name.empty()) return "";
        (void)close(probe);
        (void)unlink(name.c_str());
        if (LinkUnnamed(fd, name)) return name;
        if (errno != EEXIST) return "";
    }
    errno = EEXIST;
    return "";
}

}  // namespace

AtomicFile::~AtomicFile() {
    Discard();
}

bool AtomicFile::Open(const std::string& path, std::string* error) {
    Discard();
    m_path = path;
    if (m_kind == TemporaryKind::kUnnamedWherePossible) {
        m_fd = OpenUnnamed(ParentOf(path));
        if (m_fd >= 0) return true;
        if (!NoUnnamedFiles(errno)) {
            *error = path + ": cannot create the output beside it: " + Reason(errno);
            return false;
        }
    }
    m_temporary = MakePartial(path, &m_fd);
    if (m_temporary.empty()) {
        *error = path + ": cannot create the output beside it: " + Reason(errno);
        m_fd = -1;
        return false;
    }
    return true;
}

bool AtomicFile::Write(const void* data, size_t size, std::string* error) {
    if (WriteAll(m_fd, static_cast<const char*>(data), size)) return true;
    *error = m_path + ": cannot write the output: " + Reason(errno);
    return false;
}

bool AtomicFile::Commit(std::string* error) {
    if (fsync(m_fd) != 0) {
        *error = m_path + ": cannot write the output: " + Reason(errno);
        Discard();
        return false;
    }
    if (m_temporary.empty()) {
        // With no old file the complete file gets its name directly; otherwise a partial name
        // first, since a link cannot replace a name, and then the rename below.
        struct stat old;
        bool oldExists = lstat(m_path.c_str(), &old) == 0;
        bool linked = !oldExists && LinkUnnamed(m_fd, m_path);
        if (!linked && !oldExists && errno != EEXIST) {
            *error = m_path + ": cannot put the output in place: " + Reason(errno);
            Discard();
            return false;
        }
        if (!linked) {
            m_temporary = LinkUnderPartialName(m_fd, m_path);
            if (m_temporary.empty()) {
                *error = m_path + ": cannot put the output in place: " + Reason(errno);
                Discard();
                return false;
            }
        }
    }
    if (!m_temporary.empty() && rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        *error = m_path + ": cannot put the output in place: " + Reason(errno);
        Discard();
        return false;
    }
    m_temporary.clear();
    int closed = close(m_fd);
    m_fd = -1;
    if (closed != 0 || !SyncFolder(ParentOf(m_path))) {
        *error = m_path + ": written, but its folder cannot be flushed to disk: " + Reason(errno);
        return false;
    }
    return true;
}

void AtomicFile::Discard() {
    if (m_fd >= 0) (void)close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty()) (void)unlink(m_temporary.c_str());
    m_temporary.clear();
}

AtomicFolder::~AtomicFolder() {
    Discard();
}

bool AtomicFolder::Open(const std::string& path, std::string* error) {
    Discard();
    m_path = path;
    m_parent = ParentOf(path);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            *error = path + ": exists and is not a folder; give a new folder";
            return false;
        }
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) {
            *error = path + ": cannot read the folder: " + Reason(errno);
            return false;
        }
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
    m_unnamed = false;
    if (m_kind == TemporaryKind::kUnnamedWherePossible) {
        int probe = OpenUnnamed(m_parent);
        if (probe >= 0) {
            (void)close(probe);
            m_unnamed = true;
            return true;
        }
        if (!NoUnnamedFiles(errno)) {
            *error = path + ": cannot create the folder: " + Reason(errno);
            return false;
        }
    }
    m_temporary = MakePartial(path, nullptr);
    if (m_temporary.empty()) {
        *error = path + ": cannot create the folder: " + Reason(errno);
        return false;
    }
    return true;
}

bool AtomicFolder::FailWrite(const std::string& what, std::string* error) {
    *error = m_path + ": cannot write " + what + ": " + Reason(errno);
    return false;
}

bool AtomicFolder::StartFile(const std::string& name, std::string* error) {
    int fd = m_unnamed ? OpenUnnamed(m_parent)
                       : open((m_temporary + "/" + name).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return FailWrite(name, error);
    m_files.push_back(File{name, fd});
    return true;
}

bool AtomicFolder::Write(const void* data, size_t size, std::string* error) {
    if (WriteAll(m_files.back().fd, static_cast<const char*>(data), size)) return true;
    return FailWrite(m_files.back().name, error);
}

bool AtomicFolder::Commit(std::string* error) {
    for (const File& file : m_files) {
        if (fsync(file.fd) != 0) {
            FailWrite(file.name, error);
            Discard();
            return false;
        }
    }
    if (m_unnamed) {
        m_temporary = MakePartial(m_path, nullptr);
        if (m_temporary.empty()) {
            *error = m_path + ": cannot create the folder: " + Reason(errno);
            Discard();
            return false;
        }
        for (const File& file : m_files) {
            if (!LinkUnnamed(file.fd, m_temporary + "/" + file.name)) {
                FailWrite(file.name, error);
                Discard();
                return false;
            }
        }
    }
    mode_t mask = umask(0);
    umask(mask);
    if (chmod(m_temporary.c_str(), 0777 & ~mask) != 0 || !SyncFolder(m_temporary)) {
        *error = m_path + ": cannot flush the folder to disk: " + Reason(errno);
        Discard();
        return false;
    }
    // Over an empty folder of that name, as Open allowed; a folder that has filled up since is
    // refused by the rename.
    if (rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        *error = m_path + ": cannot put the folder in place: " + Reason(errno);
        Discard();
        return false;
    }
    m_temporary.clear();
    for (const File& file : m_files) (void)close(file.fd);
    m_files.clear();
    if (!SyncFolder(m_parent)) {
        *error =
            m_path + ": written, but its parent folder cannot be flushed to disk: " + Reason(errno);
        return false;
    }
    return true;
}

void AtomicFolder::Discard() {
    for (const File& file : m_files) {
        (void)close(file.fd);
        if (!m_temporary.empty()) (void)unlink((m_temporary + "/" + file.name).c_str());
    }
    m_files.clear();
    if (!m_temporary.empty()) (void)rmdir(m_temporary.c_str());
    m_temporary.clear();
}
