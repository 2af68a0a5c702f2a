// Output that appears complete or not at all: a file written in pieces that takes the place of
// the old one in one step, and a folder of files that appears whole.
//
// Both are built on pending files (pending_file.h). A run that fails removes its pending files. A
// run that is killed can leave them only in the windows each routine below names; the next run
// on the same output removes the partial files of that output whose process is no longer alive
// and that a run of its user provably made (RemoveStalePartials), and never those of a run still
// going.
//
// The output's folder is found by WalkPath, which follows links under the rules of
// shared_folders.h, and is then held open: the pending files, the checks of what is at the name,
// the final rename and the folder's flush all go through its descriptor, so a name swapped
// meanwhile cannot send a write, a change of mode or a removal elsewhere.
#pragma once

#include <stddef.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "io/path_walk.h"
#include "io/pending_file.h"

// One output file. The path may be a symbolic link: the file it leads to is what is written (in
// that file's folder), and the link stays as it is.
class AtomicFile {
  public:
    // Its partial files are named and swept as `partials` says.
    explicit AtomicFile(const PartialNames& partials) : m_partials(partials), m_pending(partials) {}
    ~AtomicFile();  // discards an output that was not committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Finds the file `path` leads to and opens its folder, writing nothing: the links on the way
    // are followed where the rules of shared folders allow it. Returns false with *error set to
    // one line ("PATH: cannot create the output beside it: REASON", or a refusal of WalkPath).
    bool Prepare(const std::string& path, std::string* error);
    // What Prepare found: whether something is at the path, its status (the folder's when the
    // path names a folder), the status of the folder that holds it, and how messages name it.
    bool exists() const {
        return m_exists;
    }
    const struct stat& found() const {
        return m_old;
    }
    const struct stat& folder() const {
        return m_folder.status();
    }
    const std::string& shown() const {
        return m_shown;
    }
    // Refuses a thing at the path that is not a plain file ("PATH: expected a regular file, got
    // a character device"; "PATH -> TARGET: ..." for a link) and, in a shared folder, a file of
    // another account (SharedFolderFileRefusal); removes the partial files of that file left by
    // runs no longer alive, and starts the pending file beside it, with the permission bits (no
    // set-id or sticky bit), owner and group of a file it replaces. Returns false with *error set
    // to one line ("PATH: cannot create the output beside it: REASON", or the refusal) and
    // nothing written.
    bool Start(std::string* error);
    // Prepare, then Start.
    bool Open(const std::string& path, std::string* error);
    // Appends bytes. Returns false with *error set to "PATH: cannot write the output: REASON".
    bool Write(const void* data, size_t size, std::string* error);
    // Flushes the file to disk, puts it at its name (replacing an old file in one step) and
    // flushes the folder. A name that has meanwhile become something other than a plain file, or
    // in a shared folder a file of another account, is refused as Start refuses it. Returns true
    // when all of that was done. Returns false with *error set in two cases: a step before the
    // file is in place failed ("cannot write the output", "cannot put the output in place"; the
    // pending file is then gone and an old file at the path is as it was), or the file is in
    // place but its folder could not be flushed ("PATH: written, but its folder cannot be flushed
    // to disk: REASON"; the new name may not survive a crash of the machine).
    //
    // Killed at any moment, a run leaves the old file (or none) and, with an unnamed pending
    // file, nothing else, except in one window while an old file is replaced: between the
    // finished file's link under its partial name and the rename over the old one. With a named
    // pending file, the partial file exists from Start to Commit.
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
    // Refuses what is at the name now, as Start and Commit do. Returns false with *error set.
    bool CheckReplaceable(const struct stat& status, std::string* error) const;

    std::string m_shown;            // the path as messages show it
    OpenEntry m_folder;             // the folder that holds the file the path leads to
    bool m_folderReadable = false;  // opened for reading, so that it can be flushed
    std::string m_folderShown;
    std::string m_name;  // the file's name in it; "" when the path names a folder
    bool m_exists = false;
    struct stat m_old = {};
    PartialNames m_partials;
    PendingFile m_pending;
};

// A folder of files: a new one, or an existing empty one that is filled in place and keeps its
// owner, mode and everything else it had. The path may be a symbolic link to either, followed
// where the rules of shared folders allow it; a link that leads to nothing is refused.
class AtomicFolder {
  public:
    // Its partial files and folder are named and swept as `partials` says.
    explicit AtomicFolder(const PartialNames& partials) : m_partials(partials) {}
    ~AtomicFolder();  // discards the files of a folder that was not committed
    AtomicFolder(const AtomicFolder&) = delete;
    AtomicFolder& operator=(const AtomicFolder&) = delete;

    // Prepares the folder `path`, which must not exist or be an empty folder once the partial
    // files of runs no longer alive are removed from it; in a shared folder, an existing folder
    // must belong to the running user or to the shared folder's owner. Returns false with *error
    // set ("PATH: exists and is not empty; ...", "PATH: exists and is not a folder; ...",
    // "PATH -> TARGET: the link leads to nothing; ...", "PATH: cannot create the folder: REASON",
    // or a refusal of the rules).
    bool Open(const std::string& path, std::string* error);
    // Starts the file `name` (a plain file name); Write then appends to it. Returns false with
    // *error set to "PATH: cannot write NAME: REASON".
    bool StartFile(const std::string& name, std::string* error);
    bool Write(const void* data, size_t size, std::string* error);
    // Flushes every file and puts them all in place. A new folder is gathered under a partial
    // name beside the path, flushed and renamed to the path, and only where nothing is; in an
    // existing empty folder every file first gets a partial name inside it and then, one after
    // the other, its own name, each only where nothing is. Returns true when that was done and
    // the folder holding the new names was flushed. Returns false with *error set when a step
    // failed or the partial folder was swapped for another entry; the path is then as it was
    // before Open (no folder, or the empty folder), or, in the last case, the files are in place
    // but the folder could not be flushed ("PATH: written, but its parent folder cannot be
    // flushed to disk: REASON" for a new folder, "PATH: written, but the folder cannot be
    // flushed to disk: REASON" in place).
    //
    // Killed at any moment, a run leaves, with unnamed pending files, nothing but in these
    // windows: a new folder's "PATH.PROGRAM-partial-PID-XXXXXX" beside it while it is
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
    // Abandon with the reason that a name this run made holds another entry (kSwappedEntry).
    bool AbandonSwapped(const char* what, std::string* error);
    bool OpenInPlace(WalkedPath* walked, std::string* error);
    bool MakeGatheringFolder(std::string* error);
    bool CommitNewFolder(std::string* error);
    bool CommitInPlace(std::string* error);

    PartialNames m_partials;
    TemporaryKind m_kind = TemporaryKind::kUnnamedWherePossible;
    std::string m_shown;            // the path as messages show it
    OpenEntry m_parent;             // the folder that holds a new folder
    bool m_parentReadable = false;  // opened for reading, so that it can be flushed
    std::string m_name;             // a new folder's name in it
    bool m_inPlace = false;         // filling an existing empty folder
    OpenEntry m_folder;       // the existing folder, or a new folder's partial folder once made
    std::string m_gathering;  // a new folder's partial name, once it exists
    std::vector<File> m_files;
};
