// What a path names, looked at without opening it: which file it is, its kind and its size, and
// the one phrase by which messages name a kind.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// The file a path names, links followed: two paths name the same file when these agree.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

// The kinds of file the tool tells apart.
enum class FileKind {
    kRegular,
    kDirectory,
    kCharacterDevice,
    kBlockDevice,
    kNamedPipe,
    kSocket,
    kSymbolicLink,
    kOther,
};

// The kind a file's mode (st_mode) says.
FileKind KindOfMode(mode_t mode);

// How messages name a kind: "a regular file", "a directory", "a character device", "a block
// device", "a named pipe", "a socket", "a symbolic link", "something else".
const char* FileKindPhrase(FileKind kind);

struct FileInfo {
    FileIdentity identity;
    FileKind kind;
    uint64_t size;
    uid_t owner;
    struct timespec modified;  // the modification and change times, by which a file that is
    struct timespec changed;   // rewritten in place shows that it changed
};

// What a status (from stat) says.
FileInfo InfoOfStatus(const struct stat& status);

// Whether `now` is the file `before` was and unchanged: the same file, of the same size, with the
// same modification and change times.
bool SameUnchangedFile(const FileInfo& before, const FileInfo& now);

// Returns true and fills *identity when `path` names an existing file or folder, links followed.
bool IdentifyFile(const std::string& path, FileIdentity* identity);
