// Output that appears complete or not at all: a file written in pieces that takes the place of
// the old one in one step, and a folder of files that appears whole.
//
// Both are built on a pending file: bytes written to a file that has no final name yet, removed
// again unless it is put in place. Where the file system allows it the pending file is unnamed
// (O_TMPFILE) and gets a name only once it is complete and flushed; elsewhere it carries a name
// that says what it is, "NAME.pack_image-partial-XXXXXX". A run that fails removes its pending
// files. A run that is killed can leave them only in the windows each routine below names.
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

// The kind of pending file that AtomicFile and AtomicFolder use from now on, so that tests try
// both kinds on one file system; kUnnamedWherePossible until changed. Returns the kind before.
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

// One file without a final name yet, beside `beside` (a path in an existing folder). The
// destructor removes it unless Place put it at its name.
class PendingFile {
  public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Starts an empty file: unnamed in the folder of `beside` where the kind and the file system
    // allow it, otherwise "BESIDE.pack_image-partial-XXXXXX" with the mode a new file gets.
    // Returns false with errno set.
    bool Start(const std::string& beside, TemporaryKind kind);
    // Appends bytes, resuming after short writes. Returns false with errno set.
    bool Write(const void* data, size_t size);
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

    bool started() const {
        return m_fd >= 0;
    }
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

// One output file.
class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile();  // discards an output that was not committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Starts the pending file beside `path`. Returns false with *error set to "PATH: cannot
    // create the output beside it: REASON".
    bool Open(const std::string& path, std::string* error);
    // Appends bytes. Returns false with *error set to "PATH: cannot write the output: REASON".
    bool Write(const void* data, size_t size, std::string* error);
    // Flushes the file to disk, puts it at the path (replacing an old file in one step) and
    // flushes the folder. Returns true when all of that was done. Returns false with *error set
    // in two cases: a step before the file is in place failed ("cannot write the output",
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
    bool Fail(const char* what, std::string* error);

    std::string m_path;
    PendingFile m_pending;
};

// A new folder of files.
class AtomicFolder {
  public:
    AtomicFolder() = default;
    ~AtomicFolder();  // discards the files of a folder that was not committed
    AtomicFolder(const AtomicFolder&) = delete;
    AtomicFolder& operator=(const AtomicFolder&) = delete;

    // Prepares the folder `path`, which must not exist or be an empty folder. Returns false with
    // *error set ("PATH: exists and is not empty; ...", "PATH: exists and is not a folder; ...",
    // "PATH: cannot create the folder: REASON").
    bool Open(const std::string& path, std::string* error);
    // Starts the file `name` (a plain file name); Write then appends to it. Returns false with
    // *error set to "PATH: cannot write NAME: REASON".
    bool StartFile(const std::string& name, std::string* error);
    bool Write(const void* data, size_t size, std::string* error);
    // Flushes every file, gathers them under their names in a partial folder beside the path,
    // flushes it and renames it to the path (over an empty folder there), then flushes the
    // parent. Returns true when all of that was done. Returns false with *error set when a step
    // failed; nothing is then left at the path, or, in the last case, the folder is in place but
    // its parent could not be flushed ("PATH: written, but its parent folder cannot be flushed to
    // disk: REASON").
    //
    // Killed at any moment, a run leaves, with unnamed pending files, nothing but in one window:
    // the partial folder "PATH.pack_image-partial-XXXXXX" beside the path while it is gathered
    // and renamed. With named pending files the partial folder exists from Open to Commit.
    bool Commit(std::string* error);
    // Removes the files written so far and the partial folder.
    void Discard();

  private:
    struct File {
        std::string name;
        std::unique_ptr<PendingFile> pending;
    };

    bool Fail(const std::string& what, std::string* error);

    TemporaryKind m_kind = TemporaryKind::kUnnamedWherePossible;
    std::string m_path, m_parent;
    std::string m_gathering;  // the partial folder, once it exists
    std::vector<File> m_files;
};
