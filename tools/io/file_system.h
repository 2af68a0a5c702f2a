// The one way the tool reaches the file system: every call of tools/ to a file, a folder or a
// link goes through a FileSystem, named after the system call it makes. The base class makes the
// calls themselves; a test puts a class derived from it in place (SetFileSystem) to watch the
// calls, make one of them fail or change the folders between two calls.
//
// The calls work on descriptors: a folder is opened once and what lies in it is reached through
// that descriptor, so a name swapped between a check and its use cannot send a write, a change
// of mode or a removal elsewhere. Every call returns what the system call returns, with errno set
// on failure.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // openat(2).
    virtual int OpenAt(int folder, const char* path, int flags, mode_t mode);
    // close(2).
    virtual int Close(int fd);
    // fstatat(2); with AT_EMPTY_PATH and "" the descriptor's own file.
    virtual int StatAt(int folder, const char* path, struct stat* status, int flags);
    // readlinkat(2); with "" the link that an O_PATH descriptor holds.
    virtual ssize_t ReadLinkAt(int folder, const char* path, char* buffer, size_t size);
    // mkdirat(2).
    virtual int MakeFolderAt(int folder, const char* path, mode_t mode);
    // linkat(2).
    virtual int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    // renameat2(2): flags 0, RENAME_NOREPLACE or RENAME_EXCHANGE.
    virtual int RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags);
    // unlinkat(2); AT_REMOVEDIR removes an empty folder.
    virtual int UnlinkAt(int folder, const char* path, int flags);
    // fchmod(2) and fchown(2); fchmod also on a descriptor opened as a path only (O_PATH),
    // through /proc/self/fd, which leads to the descriptor's own file.
    virtual int ChangeMode(int fd, mode_t mode);
    virtual int ChangeOwner(int fd, uid_t owner, gid_t group);
    // fsync(2).
    virtual int Sync(int fd);
    // write(2) and pread(2).
    virtual ssize_t Write(int fd, const void* data, size_t size);
    virtual ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset);
    // fcntl(2) with an integer argument (F_GETFL, F_SETFL, F_GETFD).
    virtual int Control(int fd, int command, int argument);
    // fsetxattr(2), fgetxattr(2) and fremovexattr(2) of the extended attribute `name`; setting
    // and reading also on a descriptor opened as a path only, as fchmod.
    virtual int SetAttribute(int fd, const char* name, const void* value, size_t size);
    virtual ssize_t GetAttribute(int fd, const char* name, void* value, size_t size);
    virtual int RemoveAttribute(int fd, const char* name);
    // The names in the folder open at `fd`, "." and ".." left out, in the order the system
    // gives them (getdents(2) through a duplicate of `fd`, which stays where it was). Returns 0,
    // or -1 with errno set.
    virtual int ListFolder(int fd, std::vector<std::string>* names);
};

// The file system the tool uses: the system itself, unless a test put another in place.
FileSystem& Files();

// Puts `files` in place of the file system the tool uses (null: the system itself). Returns
// the one that was in place.
FileSystem* SetFileSystem(FileSystem* files);

// Closes `fd` when it is open; a failed close of something only read has nothing to undo.
void CloseQuietly(int fd);
