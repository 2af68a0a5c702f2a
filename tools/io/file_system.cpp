/*
 * Forwards file operations to the matching system calls through virtual methods, so that a
 * substitute object can take their place. Callers reach the current object through Files(), and
 * SetFileSystem swaps the one global pointer behind it. That pointer has no lock, so a swap must
 * not run alongside other threads' calls. Results and errno pass through mostly untouched; the
 * exceptions are the detour through /proc for path-only descriptors and the folder listing, which
 * gathers many reads into one result.
 */
#include "io/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

FileSystem g_system;
FileSystem* g_files = &g_system;

// "/proc/self/fd/FD": for a descriptor opened as a path only (O_PATH), which the calls on
// descriptors refuse with EBADF, the link that leads to the descriptor's own file.
std::string ProcPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

int FileSystem::OpenAt(int folder, const char* path, int flags, mode_t mode) {
    return openat(folder, path, flags, mode);
}

int FileSystem::Close(int fd) {
    return close(fd);
}

int FileSystem::StatAt(int folder, const char* path, struct stat* status, int flags) {
    return fstatat(folder, path, status, flags);
}

ssize_t FileSystem::ReadLinkAt(int folder, const char* path, char* buffer, size_t size) {
    return readlinkat(folder, path, buffer, size);
}

int FileSystem::MakeFolderAt(int folder, const char* path, mode_t mode) {
    return mkdirat(folder, path, mode);
}

int FileSystem::LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return linkat(fromFolder, from, toFolder, to, flags);
}

int FileSystem::RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) {
    return renameat2(fromFolder, from, toFolder, to, flags);
}

int FileSystem::UnlinkAt(int folder, const char* path, int flags) {
    return unlinkat(folder, path, flags);
}

// Only EBADF leads to the second try; other errors, such as EPERM, return at once. A descriptor
// that is not open at all also takes the detour, and then errno comes from the path call.
int FileSystem::ChangeMode(int fd, mode_t mode) {
    int changed = fchmod(fd, mode);
    if (changed == 0 || errno != EBADF) return changed;
    return fchmodat(AT_FDCWD, ProcPath(fd).c_str(), mode, 0);
}

// Has no detour through /proc, so a descriptor opened with O_PATH fails with EBADF.
int FileSystem::ChangeOwner(int fd, uid_t owner, gid_t group) {
    return fchown(fd, owner, group);
}

int FileSystem::Sync(int fd) {
    return fsync(fd);
}

ssize_t FileSystem::Write(int fd, const void* data, size_t size) {
    return write(fd, data, size);
}

// Leaves the descriptor's own offset alone. Short counts and EINTR go back to the caller, which
// has to loop as FileSource::ReadAt does.
ssize_t FileSystem::ReadAt(int fd, void* buffer, size_t size, off_t offset) {
    return pread(fd, buffer, size, offset);
}

int FileSystem::Control(int fd, int command, int argument) {
    return fcntl(fd, command, argument);
}

int FileSystem::SetAttribute(int fd, const char* name, const void* value, size_t size) {
    int set = fsetxattr(fd, name, value, size, 0);
    if (set == 0 || errno != EBADF) return set;
    return setxattr(ProcPath(fd).c_str(), name, value, size, 0);
}

ssize_t FileSystem::GetAttribute(int fd, const char* name, void* value, size_t size) {
    ssize_t got = fgetxattr(fd, name, value, size);
    // Zero is a success too: the attribute exists and is empty. With size 0 the call returns the
    // length the value needs.
    if (got >= 0 || errno != EBADF) return got;
    return getxattr(ProcPath(fd).c_str(), name, value, size);
}

int FileSystem::RemoveAttribute(int fd, const char* name) {
    return fremovexattr(fd, name);
}

// Appends to *names without clearing it, and after a failed read the names found so far remain
// there.
int FileSystem::ListFolder(int fd, std::vector<std::string>* names) {
    // A folder stream owns its descriptor and reads from its offset, so it gets a fresh one of
    // the same folder, read from the start.
    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return -1;
    DIR* dir = fdopendir(own);
    if (dir == nullptr) {
        // The stream was not made, so `own` still has to be closed here; errno is saved because
        // close may overwrite it. Once fdopendir succeeds, closedir closes the descriptor instead.
        int saved = errno;
        (void)close(own);
        errno = saved;
        return -1;
    }
    errno = 0;
    // Ends at the last entry (errno still 0) or a failed read (errno set).
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names->push_back(entry->d_name);
        }
        // Adding a name may allocate and disturb errno, so it is cleared again before the next
        // readdir; otherwise the normal end could look like a failure.
        errno = 0;
    }
    int failure = errno;
    (void)closedir(dir);
    errno = failure;
    return failure == 0 ? 0 : -1;
}

FileSystem& Files() {
    return *g_files;
}

// The object is not owned: it must live until another is put in place. Passing the returned
// pointer back restores the earlier state.
FileSystem* SetFileSystem(FileSystem* files) {
    FileSystem* before = g_files;
    g_files = files != nullptr ? files : &g_system;
    return before;
}

void CloseQuietly(int fd) {
    if (fd >= 0) (void)Files().Close(fd);
}
