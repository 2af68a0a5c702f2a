/*
 * Turns what stat reports into the tool's own record of a file and compares two such records to
 * tell whether a file stayed the same. InfoOfStatus builds the record and leaves the kind to
 * KindOfMode. Nothing here keeps state, so a record is a snapshot that goes stale once the file
 * changes.
 */
#include "io/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "io/file_system.h"

namespace {

// Nanoseconds count too: 5 s + 1 ns and 5 s + 2 ns differ, so two writes within one second can be
// told apart.
bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileInfo InfoOfStatus(const struct stat& status) {
    return FileInfo{FileIdentity{status.st_dev, status.st_ino},
                    KindOfMode(status.st_mode),
                    static_cast<uint64_t>(status.st_size),
                    status.st_uid,
                    status.st_mtim,
                    status.st_ctim};
}

// Owner and kind are not compared. A chown or chmod still shows, because it moves the change time,
// as does setting the modification time back after a rewrite of equal length.
bool SameUnchangedFile(const FileInfo& before, const FileInfo& now) {
    return before.identity == now.identity && before.size == now.size &&
           SameTime(before.modified, now.modified) && SameTime(before.changed, now.changed);
}

FileKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::kRegular;
    if (S_ISDIR(mode)) return FileKind::kDirectory;
    if (S_ISCHR(mode)) return FileKind::kCharacterDevice;
    if (S_ISBLK(mode)) return FileKind::kBlockDevice;
    if (S_ISFIFO(mode)) return FileKind::kNamedPipe;
    if (S_ISSOCK(mode)) return FileKind::kSocket;
    // Reached only with a status taken without following links; a plain stat reports the link's
    // target.
    if (S_ISLNK(mode)) return FileKind::kSymbolicLink;
    return FileKind::kOther;
}

const char* FileKindPhrase(FileKind kind) {
    switch (kind) {
        case FileKind::kRegular:
            return "a regular file";
        case FileKind::kDirectory:
            return "a directory";
        case FileKind::kCharacterDevice:
            return "a character device";
        case FileKind::kBlockDevice:
            return "a block device";
        case FileKind::kNamedPipe:
            return "a named pipe";
        case FileKind::kSocket:
            return "a socket";
        case FileKind::kSymbolicLink:
            return "a symbolic link";
        case FileKind::kOther:
            break;
    }
    return "something else";
}

// With flags 0 links are followed, so a dangling link gives false. On false *identity keeps its
// old value and errno holds the reason.
bool IdentifyFile(const std::string& path, FileIdentity* identity) {
    struct stat status;
    if (Files().StatAt(AT_FDCWD, path.c_str(), &status, 0) != 0) return false;
    *identity = InfoOfStatus(status).identity;
    return true;
}
