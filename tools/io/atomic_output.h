// Output that appears complete or not at all: a file written in pieces that takes the place of
// the old one in one step, and a folder of files that appears whole.
//
// Both are built on a pending file: bytes written to a file that has no final name yet, removed
// again unless it is put in place. Where the file system allows it the pending file is unnamed
// (O_TMPFILE) and gets a name only once it is complete and flushed; elsewhere it carries a name
// that says what it is, "NAME.pack_image-partial-PID-XXXXXX", with the process id of the run
// that made it. A run that fails removes its pending files. A run that is killed can leave them
// only in the windows each routine below names; the next run on the same output removes the
// partial files of that output whose process is no longer alive, and never those of a run still
// going.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

enum class TemporaryKind {
    kUnnamedWherePossible,
    kNamed,  // as where the file system has no unnamed files
};

// The kind of pending file that AtomicFile and AtomicFolder use until it is set again, so that
// tests try both kinds on one file system; kUnnamedWherePossible until changed. Returns the kind
// before.
TemporaryKind SetTemporaryKindForTests(TemporaryKind kind);

// Sets the kind while it lives, and then the kind before (for tests).
class ScopedTemporaryKind {
  public:
    explicit ScopedTemporaryKind(TemporaryKind kind) : m_before(SetTemporaryKindForTests(kind)) {}
    ~ScopedTemporaryKind() {
        (void)SetTemporaryKindForTests(m_before);
    }
    ScopedTemporaryKind(const ScopedTemporaryKind&) = delete;
    ScopedTemporaryKind& operator=(const ScopedTemporaryKind&) = delete;

  private:
    TemporaryKind m_before;
};

// The path that writing to `path` reaches: `path` itself, or the end of the chain of symbolic
// links it starts (a relative link read from its own folder), which need not exist. Returns
// false with *error set ("PATH: cannot follow the link: REASON") when a link cannot be read or
// the chain is longer than the system allows.
bool FollowLinks(const std::string& path, std::string* followed, std::string* error);

// Removes the partial files and folders "NAME.pack_image-partial-PID-XXXXXX" in `folder` whose
// process is no longer alive: those of NAME `name`, or of any name when `name` is empty. A
// partial folder goes with the files in it.
void RemoveStalePartials(const std::string& folder, const std::string& name);

// One file without a final name yet, beside `beside` (a path in an existing folder). The
// destructor removes it unless Place put it at its name.
class PendingFile {
  public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Starts an empty file: unnamed in the folder of `beside` where the kind and the file system
    // allow it, otherwise "BESIDE.pack_image-partial-PID-XXXXXX" with the mode a new file gets.
    // Returns false with errno set.
    bool Start(const std::string& beside, TemporaryKind kind);
    // Appends bytes, resuming after short writes. Returns false with errno set.
    bool Write(const void* data, size_t size);
    // Gives the file the owner, group and permission bits of `old` (a file it is to replace);
    // the owner and group only where the system lets this process give them. Returns false with
    // errno set when the permission bits cannot be set.
    bool TakeOwnerAndMode(const struct stat& old);
    // Flushes the bytes to disk. Returns false with errno set.
    bool Sync();
    // Gives an unnamed file a fresh partial name beside `beside`; a named one keeps its name.
    // Returns false with errno set.
    bool TakePartialName();
    // Puts the file at `path`, replacing what is there in one step. An unnamed file gets the
    // name directly when it is free, and otherwise a partial name first, since a link cannot
    // replace a name. Returns false with errno set; the file is then still pending.
    bool Place(const std::string& path);
    // Closes the descriptor of a placed file. Returns false with errno set.
    bool Close();
    // Removes the file unless it was placed.
    void Discard();

    // Whether the file has no name yet (for tests).
    bool unnamed() const {
        return m_fd >= 0 && !m_placed && m_partial.empty();
    }

  private:
    std::string m_beside;
    std::string m_partial;  // the partial name, or empty while unnamed and once placed
    int m_fd = -1;
    bool m_placed = false;
};

// One output file. The path may be a symbolic link: the file it leads to is what is written (in
// that file's folder), and the link stays as it is.
class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile();  // discards an output that was not committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Follows `path` to the file it leads to, refuses a thing there that is not a plain file
    // ("PATH: expected a regular file, got a character device"; "PATH -> TARGET: ..." for a
    // link), removes the partial files of that file left by runs no longer alive, and starts the
    // pending file beside it, with the owner, group and permission bits of a file it replaces.
    // Returns false with *error set to one line ("PATH: cannot create the output beside it:
    // REASON", or the refusal) and nothing written.
    bool Open(const std::string& path, std::string* error);
    // Appends bytes. Returns false with *error set to "PATH: cannot write the output: REASON".
    bool Write(const void* data, size_t size, std::string* error);
    // Flushes the file to disk, puts it at the path (replacing an old file in one step) and
    // flushes the folder. A path that has meanwhile become something other than a plain file is
    // refused as Open refuses it. Returns true when all of that was done. Returns false with *error
    // set in two cases: a step before the file is in place failed ("cannot write the output",
    // "cannot put the output in place"; the pending file is then gone and an old file at the
    // path is as it was), or the file is in place but its folder could not be flushed ("PATH:
    // written, but its folder cannot be flushed to disk: REASON"; the new name may not survive
    // a crash of the machine).
    //
    // Killed at any moment, a run leaves the old file (or none) and, with an unnamed pending
    // file, nothing else, except in one window while an old file is replaced: between the
    // finished file's link under its partial name and the rename over the old one. With a named
    // pending file, the partial file exists from Open to Commit.
    bool Commit(std::string* error);
    // Removes the pending file; an old file at the path stays as it was.
    void Discard();

    // Whether the pending file has no name (for tests).
    bool unnamed() const {
        return m_pending.unnamed();
    }

  private:
    // Discards the pending file and sets *error to "PATH: WHAT: REASON" (errno's reason).
    // Returns false.
    bool Abandon(const char* what, std::string* error);

    std::string m_shown;  // the path as messages show it
    std::string m_path;   // the file the path leads to
    PendingFile m_pending;
};

// A folder of files: a new one, or an existing empty one that is filled in place and keeps its
// owner, mode and everything else it had. The path may be a symbolic link to either.
class AtomicFolder {
  public:
    AtomicFolder() = default;
    ~AtomicFolder();  // discards the files of a folder that was not committed
    AtomicFolder(const AtomicFolder&) = delete;
    AtomicFolder& operator=(const AtomicFolder&) = delete;

    // Prepares the folder `path`, which must not exist or be an empty folder once the partial
    // files of runs no longer alive are removed from it. Returns false with
    // *error set ("PATH: exists and is not empty; ...", "PATH: exists and is not a folder; ...",
    // "PATH: cannot create the folder: REASON").
    bool Open(const std::string& path, std::string* error);
    // Starts the file `name` (a plain file name); Write then appends to it. Returns false with
    // *error set to "PATH: cannot write NAME: REASON".
    bool StartFile(const std::string& name, std::string* error);
    bool Write(const void* data, size_t size, std::string* error);
    // Flushes every file and puts them all in place. A new folder is gathered under a partial
    // name beside the path, flushed and renamed to the path; in an existing empty folder every
    // file first gets a partial name inside it and then, one after the other, its own name.
    // Returns true when that was done and the folder holding the new names was flushed. Returns
    // false with *error set when a step failed; the path is then as it was before Open (no
    // folder, or the empty folder), or, in the last case, the files are in place but the folder
    // could not be flushed ("PATH: written, but its parent folder cannot be flushed to disk:
    // REASON" for a new folder, "PATH: written, but the folder cannot be flushed to disk:
    // REASON" in place).
    //
    // Killed at any moment, a run leaves, with unnamed pending files, nothing but in these
    // windows: a new folder's "PATH.pack_image-partial-PID-XXXXXX" beside it while it is
    // gathered; in an existing folder the partial files and the files already renamed, while
    // they are renamed. With named pending files the partial folder, or the partial files in the
    // existing folder, exist from Open to Commit.
    bool Commit(std::string* error);
    // Removes the files written so far and a partial folder; the path is as it was before Open.
    void Discard();

  private:
    struct File {
        std::string name;
        std::unique_ptr<PendingFile> pending;
    };

    // Discards what was written and sets *error to "PATH: WHAT: REASON" (errno's reason).
    // Returns false.
    bool Abandon(const std::string& what, std::string* error);
    bool CommitNewFolder(std::string* error);
    bool CommitInPlace(std::string* error);

    TemporaryKind m_kind = TemporaryKind::kUnnamedWherePossible;
    std::string m_shown;  // the path as messages show it
    std::string m_path;   // the folder the path leads to
    std::string m_parent;
    bool m_inPlace = false;   // filling an existing empty folder
    std::string m_gathering;  // a new folder's partial folder, once it exists
    std::vector<File> m_files;
    std::vector<std::string> m_renamed;  // files of an existing folder already given their names
};
