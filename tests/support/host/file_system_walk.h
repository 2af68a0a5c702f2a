// The walk over the packing tool's file-system calls: a whole run replayed once per call, with
// that call failed once or, right after it, the entry it named swapped for a link to a victim
// folder, as another account sharing the folder would swap it. Each replay then shows whether
// the run ended with the old output or the new one, the victim untouched and nothing partial
// left, and a message of one line.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "io/file_system.h"

// What a replay does at its chosen call.
enum class WalkFault {
    kNone,  // nothing: the run that counts the calls
    kFail,  // the call fails with EIO (close still closes)
    kSwap,  // after the call, the entry it named is moved aside and a link to the victim put in
            // its place (only entries under the walk's root, never the victim)
};

// A file system that forwards every call to the system (but for Sync, which it counts and
// answers), counts them and does `fault` at call number `target` (from 1). It puts itself in
// place while it lives.
class FaultyFileSystem : public FileSystem {
  public:
    FaultyFileSystem(int target, WalkFault fault, const std::string& root,
                     const std::string& victim);
    ~FaultyFileSystem() override;

    int OpenAt(int folder, const char* path, int flags, mode_t mode) override;
    int Close(int fd) override;
    int StatAt(int folder, const char* path, struct stat* status, int flags) override;
    ssize_t ReadLinkAt(int folder, const char* path, char* buffer, size_t size) override;
    int MakeFolderAt(int folder, const char* path, mode_t mode) override;
    int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) override;
    int RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
                 unsigned flags) override;
    int UnlinkAt(int folder, const char* path, int flags) override;
    int ChangeMode(int fd, mode_t mode) override;
    int ChangeOwner(int fd, uid_t owner, gid_t group) override;
    int Sync(int fd) override;
    ssize_t Write(int fd, const void* data, size_t size) override;
    ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) override;
    int Control(int fd, int command, int argument) override;
    int ListFolder(int fd, std::vector<std::string>* names) override;

    // The calls made so far.
    int calls() const {
        return m_calls;
    }
    // The target call as text ("RenameAt(out/x.pack_image-partial-..., out/x)"), once made.
    const std::string& targetText() const {
        return m_targetText;
    }
    // The entry swapped for a link, and where it went; both "" when nothing was swapped.
    const std::string& swapped() const {
        return m_swapped;
    }
    const std::string& aside() const {
        return m_aside;
    }
    // Where `path` (under the root) is now: an entry inside a swapped folder moved with it.
    std::string Moved(const std::string& path) const;

  private:
    // Counts a call; returns true when it is the target and is to fail.
    bool Failing(const char* call, int folder, const std::string& path);
    // After a call that named `path` in `folder`, swaps that entry when it is the target.
    void SwapAfter(int folder, const std::string& path);

    int m_target;
    WalkFault m_fault;
    std::string m_root, m_victim;
    int m_calls = 0;
    std::string m_targetText, m_swapped, m_aside;
    FileSystem* m_before;
};

// The path of the file or folder open at `fd`, or "" when it has none.
std::string PathOfDescriptor(int fd);

// Names under `folder` (relative to it, "/"-joined) that hold ".pack_image-partial-", leaving
// out what lies below the folder `skip` and entries whose own name ends in ".aside" (those a
// swap moved away, with their names).
std::vector<std::string> PartialNamesUnder(const std::string& folder, const std::string& skip);

// Replays `run` once without a fault, which returns how many calls a whole run makes, then once
// per call and fault (failed, then swapped). `run` makes its own FaultyFileSystem of the target
// and fault it is given, and checks what the replay left. Returns how many replays were made.
int WalkEveryCall(const std::function<int(int target, WalkFault fault)>& run);
