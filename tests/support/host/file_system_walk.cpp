/*
 * Replays a run of file-system calls with a fault placed at one chosen call, either an EIO failure
 * or a swap of the named entry for a link. Each override first passes through Failing, which
 * advances the shared call counter, then forwards to the base class unless the call fails or is a
 * Sync. Overrides that name an entry finish with SwapAfter, which relies on the counter still
 * standing at that call. WalkEveryCall drives it all: one run without a fault gives the number of
 * calls, and each number then becomes a target.
 */
#include "support/host/file_system_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

// The path `path` names from the folder open at `folder`: itself when absolute, from the current
// folder for AT_FDCWD, the descriptor's own for "".
std::string PathAt(int folder, const std::string& path) {
    // An absolute path ignores the folder, as the *at system calls do.
    if (!path.empty() && path[0] == '/') return path;
    std::string base;
    if (folder == AT_FDCWD) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return "";
        base = cwd;
    } else {
        base = PathOfDescriptor(folder);
        // "" means the place is unknown. Failing then falls back to the path as given, and
        // SwapAfter does nothing, since "" is not under the root.
        if (base.empty()) return "";
    }
    if (path.empty() || path == ".") return base;
    return base + "/" + path;
}

// Strictly below: the slash check keeps /a/bc from counting as under /a/b, and /a/b is not under
// itself.
bool Under(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

// readlink writes no terminating zero, so the string is built from the returned length. Pipes and
// sockets have link texts such as pipe:[123] without a leading slash and give "", as does a file
// whose name has been removed.
std::string PathOfDescriptor(int fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return "";
    std::string path(target, static_cast<size_t>(length));
    if (path.empty() || path[0] != '/' || path.find(" (deleted)") != std::string::npos) return "";
    return path;
}

// Registers itself only after the fields are set, and keeps what SetFileSystem returned so that
// the destructor can put it back. Objects that overlap must therefore end in reverse order of
// creation.
FaultyFileSystem::FaultyFileSystem(int target, WalkFault fault, const std::string& root,
                                   const std::string& victim)
    : m_target(target), m_fault(fault), m_root(root), m_victim(victim) {
    m_before = SetFileSystem(this);
}

FaultyFileSystem::~FaultyFileSystem() {
    (void)SetFileSystem(m_before);
}

std::string FaultyFileSystem::Moved(const std::string& path) const {
    // With /r/out swapped, /r/out/x becomes /r/out.aside/x. The path /r/out itself is returned
    // unchanged, because the link now stands there.
    if (!m_swapped.empty() && Under(path, m_swapped)) {
        return m_aside + path.substr(m_swapped.size());
    }
    return path;
}

// Must run before the real call, while a descriptor about to be closed still has a path to report.
// Counting starts at 1, so target 0 matches no call. The text is kept for a swap target too,
// although false is returned.
bool FaultyFileSystem::Failing(const char* call, int folder, const std::string& path) {
    if (++m_calls != m_target) return false;
    std::string at = PathAt(folder, path);
    m_targetText = std::string(call) + "(" + (at.empty() ? path : at) + ")";
    return m_fault == WalkFault::kFail;
}

void FaultyFileSystem::SwapAfter(int folder, const std::string& path) {
    if (m_calls != m_target || m_fault != WalkFault::kSwap || !m_swapped.empty()) return;
    std::string entry = PathAt(folder, path);
    // Keeps the swap inside the walk's own folder and away from the victim, whose contents the
    // replay needs unchanged for its check.
    if (!Under(entry, m_root) || entry == m_victim || Under(entry, m_victim)) return;
    // The system's own calls: the swap is the other account's doing, not the tool's.
    struct stat there;
    std::string aside = entry + ".aside";
    // An entry that does not exist skips the rename, and the link is still planted at its name, so
    // a path can also be taken before the tool creates it.
    if (lstat(entry.c_str(), &there) == 0 && rename(entry.c_str(), aside.c_str()) != 0) return;
    if (symlink(m_victim.c_str(), entry.c_str()) != 0) return;
    // Set only once the link is in place, so a swap that could not be made leaves swapped() empty.
    m_swapped = entry;
    m_aside = aside;
}

int FaultyFileSystem::OpenAt(int folder, const char* path, int flags, mode_t mode) {
    if (Failing("OpenAt", folder, path)) {
        errno = EIO;
        return -1;
    }
    int fd = FileSystem::OpenAt(folder, path, flags, mode);
    int saved = errno;
    // O_TMPFILE shares a bit with O_DIRECTORY, so all its bits are compared; a plain folder open
    // is still swapped. With O_TMPFILE the path names the folder to hold a nameless file, not an
    // entry that was opened.
    if ((flags & O_TMPFILE) != O_TMPFILE) SwapAfter(folder, path);
    // The swap's own system calls may change errno, and the caller must see the value left by the
    // open.
    errno = saved;
    return fd;
}

int FaultyFileSystem::Close(int fd) {
    // The verdict comes first because the descriptor's path is gone after the close.
    bool failing = Failing("Close", fd, "");
    int closed = FileSystem::Close(fd);  // a failed close still closes
    if (!failing) return closed;
    errno = EIO;
    return -1;
}

int FaultyFileSystem::StatAt(int folder, const char* path, struct stat* status, int flags) {
    if (Failing("StatAt", folder, path)) {
        errno = EIO;
        return -1;
    }
    int result = FileSystem::StatAt(folder, path, status, flags);
    int saved = errno;
    SwapAfter(folder, path);
    errno = saved;
    return result;
}

ssize_t FaultyFileSystem::ReadLinkAt(int folder, const char* path, char* buffer, size_t size) {
    if (Failing("ReadLinkAt", folder, path)) {
        errno = EIO;
        return -1;
    }
    ssize_t length = FileSystem::ReadLinkAt(folder, path, buffer, size);
    int saved = errno;
    SwapAfter(folder, path);
    errno = saved;
    return length;
}

int FaultyFileSystem::MakeFolderAt(int folder, const char* path, mode_t mode) {
    if (Failing("MakeFolderAt", folder, path)) {
        errno = EIO;
        return -1;
    }
    int result = FileSystem::MakeFolderAt(folder, path, mode);
    int saved = errno;
    SwapAfter(folder, path);
    errno = saved;
    return result;
}

int FaultyFileSystem::LinkAt(int fromFolder, const char* from, int toFolder, const char* to,
                             int flags) {
    // The destination stands for the call, both in the text and in the swap, as it is the entry
    // that now holds the result.
    if (Failing("LinkAt", toFolder, to)) {
        errno = EIO;
        return -1;
    }
    int result = FileSystem::LinkAt(fromFolder, from, toFolder, to, flags);
    int saved = errno;
    SwapAfter(toFolder, to);
    errno = saved;
    return result;
}

int FaultyFileSystem::RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
                               unsigned flags) {
    if (Failing("RenameAt", toFolder, to)) {
        errno = EIO;
        return -1;
    }
    int result = FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    int saved = errno;
    SwapAfter(toFolder, to);
    errno = saved;
    return result;
}

// No swap follows here, nor in the descriptor calls below except ListFolder. A swap replay aimed
// at one of them runs without a fault.
int FaultyFileSystem::UnlinkAt(int folder, const char* path, int flags) {
    if (Failing("UnlinkAt", folder, path)) {
        errno = EIO;
        return -1;
    }
    return FileSystem::UnlinkAt(folder, path, flags);
}

int FaultyFileSystem::ChangeMode(int fd, mode_t mode) {
    if (Failing("ChangeMode", fd, "")) {
        errno = EIO;
        return -1;
    }
    return FileSystem::ChangeMode(fd, mode);
}

int FaultyFileSystem::ChangeOwner(int fd, uid_t owner, gid_t group) {
    if (Failing("ChangeOwner", fd, "")) {
        errno = EIO;
        return -1;
    }
    return FileSystem::ChangeOwner(fd, owner, group);
}

int FaultyFileSystem::Sync(int fd) {
    if (Failing("Sync", fd, "")) {
        errno = EIO;
        return -1;
    }
    // Not made: a flush changes nothing a replay checks, and thousands of them are slow.
    return 0;
}

// A failed write puts no bytes in the file; short writes are not simulated.
ssize_t FaultyFileSystem::Write(int fd, const void* data, size_t size) {
    if (Failing("Write", fd, "")) {
        errno = EIO;
        return -1;
    }
    return FileSystem::Write(fd, data, size);
}

ssize_t FaultyFileSystem::ReadAt(int fd, void* buffer, size_t size, off_t offset) {
    if (Failing("ReadAt", fd, "")) {
        errno = EIO;
        return -1;
    }
    return FileSystem::ReadAt(fd, buffer, size, offset);
}

int FaultyFileSystem::Control(int fd, int command, int argument) {
    if (Failing("Control", fd, "")) {
        errno = EIO;
        return -1;
    }
    return FileSystem::Control(fd, command, argument);
}

int FaultyFileSystem::ListFolder(int fd, std::vector<std::string>* names) {
    if (Failing("ListFolder", fd, "")) {
        errno = EIO;
        return -1;
    }
    int result = FileSystem::ListFolder(fd, names);
    int saved = errno;
    // The empty path stands for the listed folder itself, so the whole folder is moved aside after
    // its names were read.
    SwapAfter(fd, "");
    errno = saved;
    return result;
}

std::vector<std::string> PartialNamesUnder(const std::string& folder, const std::string& skip) {
    std::vector<std::string> found;
    std::error_code error;
    namespace fs = std::filesystem;
    // Links are not followed, so one planted by a swap does not lead into the victim. An error
    // ends the walk and keeps what was found so far.
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::string path = it->path().string();
        std::string name = it->path().filename().string();
        bool aside = name.size() > 6 && name.compare(name.size() - 6, 6, ".aside") == 0;
        if (path == skip || aside) {
            // Only the skipped folder is left unentered; a folder moved aside is still searched,
            // because partial files may have moved with it.
            if (path == skip) it.disable_recursion_pending();
            continue;
        }
        if (name.find(".pack_image-partial-") != std::string::npos) {
            // Needs `folder` without a trailing slash: /r and /r/out/x give out/x.
            found.push_back(path.substr(folder.size() + 1));
        }
    }
    return found;
}

// Three calls give six replays. Targets are bounded by the first run's count, so `run` should
// start each time from the same state.
int WalkEveryCall(const std::function<int(int target, WalkFault fault)>& run) {
    int calls = run(0, WalkFault::kNone);
    int replays = 0;
    for (int target = 1; target <= calls; ++target) {
        for (WalkFault fault : {WalkFault::kFail, WalkFault::kSwap}) {
            (void)run(target, fault);
            ++replays;
        }
    }
    return replays;
}
