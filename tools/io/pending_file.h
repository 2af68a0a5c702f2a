// A pending file: bytes written to a file that has no final name yet, in a folder held open,
// removed again unless it is put in place; and the sweep of the partial files that runs no longer
// alive left behind.
//
// Where the file system allows it the pending file is unnamed (O_TMPFILE) and gets a name only
// once it is complete and flushed; elsewhere it carries a name that says what it is and whose it
// is, "NAME.PROGRAM-partial-PID-XXXXXX", with the name of the program that writes it and the
// process id of the run that made it.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "io/path_walk.h"

enum class TemporaryKind {
    kUnnamedWherePossible,
    kNamed,  // as where the file system has no unnamed files
};

// The kind of pending file that AtomicFile and AtomicFolder use until it is set again, so that
// tests try both kinds on one file system; kUnnamedWherePossible until changed. Returns the kind
// before.
TemporaryKind SetTemporaryKindForTests(TemporaryKind kind);

// The kind in use.
TemporaryKind CurrentTemporaryKind();

// EOPNOTSUPP, EISDIR and EINVAL from an O_TMPFILE open mean the file system (or the kernel) has
// no unnamed files.
bool NoUnnamedFiles(int error);

// The process's file mode creation mask.
mode_t CurrentUmask();

// The errno a routine here sets when a name it made (a partial name, the name it just put a
// file at) was found to hold another entry: swapped by someone else between two calls. No
// system call gives it.
const int kSwappedEntry = 0x7fff5157;

// The reason `error` (an errno value or kSwappedEntry) gives, for messages.
std::string ErrorText(int error);

// The partial names of one program's runs: "NAME.PROGRAM-partial-PID-XXXXXX", PROGRAM the name
// the program gives itself, so that a run sweeps only the partial files of its own program.
class PartialNames {
  public:
    explicit PartialNames(const std::string& program) : m_mark("." + program + "-partial-") {}

    // A fresh partial name for `name`: "NAME.PROGRAM-partial-PID-" and six random letters or
    // digits, not checked for being free.
    std::string Random(const std::string& name) const;
    // The process id in the partial name `entry` of NAME `name` (any name when empty), or 0 when
    // `entry` is no partial name of this program.
    pid_t Process(const std::string& entry, const std::string& name) const;
    // The extended attribute that marks a partial of this program: "user.PROGRAM-partial".
    std::string Attribute() const {
        return "user" + m_mark.substr(0, m_mark.size() - 1);
    }

  private:
    std::string m_mark;  // ".PROGRAM-partial-"
};

// Marks the file or folder open at `fd` as this run's partial `partial` (its name) of
// `partials`: the extended attribute partials.Attribute(), holding the name, set through the
// descriptor. A run marks only what it has just made under that name, before anything else can
// be in it; on a file system without extended attributes the partial stays unmarked, and a kill
// then leaves it for good, as no sweep can prove it a partial.
void MarkPartial(int fd, const PartialNames& partials, const std::string& partial);

// Makes the folder `partial` (a partial name of `partials`) in the folder open at `parent`, marks
// it and opens it for reading into *folder, private (0700). It is made without permission bits,
// so that until its mark is set it is what a sweep may take for a partial only while it is empty.
// Sets *made once the folder is made (the name is then the run's own). Returns false with errno
// set (kSwappedEntry when the name held something else once the folder was made).
bool MakePartialFolder(int parent, const PartialNames& partials, const std::string& partial,
                       bool* made, OpenEntry* folder);

// Removes the mark of `partials` from the file or folder open at `fd`, before it takes its own
// name. Returns true when it carries no mark afterwards; false with errno set.
bool UnmarkPartial(int fd, const PartialNames& partials);

// Removes, through the open folder `folder`, the partial files and folders of `partials`
// ("NAME.PROGRAM-partial-PID-XXXXXX") whose process is no longer alive and that a run of the
// program provably made: those of NAME `name`, or of any name when `name` is empty. The proof is
// taken through a descriptor of the entry opened without following a link: it belongs to the
// running user, a file has one link, and it carries the partial mark (MarkPartial) holding the
// name it is found at. An entry renamed to a partial name carries no mark or one that holds
// another name, and one of another account is not the running user's; they stay. A marked
// partial folder is emptied through its own descriptor of the plain files of the running user,
// and removed once it is empty. Besides, what a run killed between making a partial and marking
// it leaves goes: an empty file or an empty folder of the running user without any permission
// bits, which holds nothing to lose. Anything else stays.
void RemoveStalePartials(const OpenEntry& folder, const PartialNames& partials,
                         const std::string& name);

// One file without a final name yet, in a folder that its owner keeps open for as long as the
// pending file lives. The destructor removes it unless it was put in place.
class PendingFile {
  public:
    // Its partial names, where it needs one, are of `partials`.
    explicit PendingFile(const PartialNames& partials) : m_partials(partials) {}
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Starts an empty file in the folder open at `folder`, for the name `name`: unnamed where the
    // kind and the file system allow it, otherwise "NAME.PROGRAM-partial-PID-XXXXXX" with the
    // mode a new file gets. Returns false with errno set.
    bool Start(int folder, const std::string& name, TemporaryKind kind);
    // Appends bytes, resuming after short writes. Returns false with errno set.
    bool Write(const void* data, size_t size);
    // Gives the file the permission bits of `old` (a file it is to replace) without the
    // set-user-ID, set-group-ID and sticky bits, and its owner and group where the system lets
    // this process give them (or else at least the group). Returns false with errno set when the
    // permission bits cannot be set.
    bool TakeOwnerAndMode(const struct stat& old);
    // Flushes the bytes to disk. Returns false with errno set.
    bool Sync();
    // Gives an unnamed file a fresh partial name in its folder; a named one keeps its name.
    // Returns false with errno set.
    bool TakePartialName();
    // Puts the file at `name` in the folder open at `folder`: over what is there in one step when
    // `replace`, otherwise only where nothing is (EEXIST). An unnamed file gets the name directly
    // when it is free, and otherwise a partial name first, since a link cannot replace a name.
    // The partial name must hold this file before the rename and the name must hold it after;
    // what another entry that took one of them brought is put back (the old file at the name is
    // exchanged with the file, not replaced, until the file is seen at the name). Returns false
    // with errno set (kSwappedEntry for a swap); the file is then still pending.
    bool Place(int folder, const std::string& name, bool replace);
    // Removes the file from where Place put it, when that name still holds it. For a folder
    // that is given up after its files were placed.
    void RemovePlaced();
    // Closes the descriptor of a placed file. Returns false with errno set.
    bool Close();
    // Removes the file unless it was placed.
    void Discard();

    // The file's status when it was started: which file it is.
    const struct stat& status() const {
        return m_status;
    }
    // Whether the file has no name yet (for tests).
    bool unnamed() const {
        return m_fd >= 0 && !m_placed && m_partial.empty();
    }

  private:
    PartialNames m_partials;
    int m_folder = -1;      // the folder it was started in, kept open by the owner
    std::string m_name;     // the name it is meant for
    std::string m_partial;  // the partial name, or empty while unnamed and once placed
    int m_placedFolder = -1;
    std::string m_placedName;
    int m_fd = -1;
    bool m_placed = false;
    struct stat m_status = {};
};
