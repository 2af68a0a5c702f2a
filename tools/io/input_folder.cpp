/*
 * Holds one folder open and looks at, lists and opens its entries relative to that descriptor.
 * Open must succeed first; LookAt then yields the info that a caller hands back to OpenFile, which
 * refuses the file if it differs by then. The way to the folder is walked under a
 * SharedFolderRule, the entries under the rule given at construction.
 */
#include "io/input_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <algorithm>

#include "io/file_system.h"
#include "io/paths.h"
#include "io/shared_folders.h"

bool InputFolder::Open(const std::string& path, const char* what, std::string* error) {
    m_path = path;
    m_folder.Reset();
    WalkedPath walked;
    SharedFolderRule rule;
    if (!WalkPath(AT_FDCWD, "", path, &rule, what, &walked, error)) return false;
    // The walk ended on a folder without a name of its own, so its descriptor is taken over
    // directly.
    if (walked.name.empty()) {
        m_folder = std::move(walked.folder);
        return true;
    }
    int reason = !walked.entry.open()                      ? ENOENT
                 : !S_ISDIR(walked.entry.status().st_mode) ? ENOTDIR
                                                           : 0;
    // Opening "." relative to the entry's descriptor reaches the same folder even if its name now
    // belongs to something else.
    if (reason == 0 && !OpenEntryAt(walked.entry.fd(), ".", O_RDONLY | O_DIRECTORY, &m_folder)) {
        reason = errno;
    }
    if (reason != 0) {
        *error = walked.shown + ": " + what + ": " + strerror(reason);
        return false;
    }
    return true;
}

// The sort covers the whole vector, including names the caller had already put in it.
bool InputFolder::ListNames(std::vector<std::string>* names) const {
    if (Files().ListFolder(m_folder.fd(), names) != 0) return false;
    std::sort(names->begin(), names->end());
    return true;
}

std::string InputFolder::Shown(const std::string& name) const {
    return JoinPath(m_path, name);
}

bool InputFolder::LookAt(const std::string& name, FolderEntry* entry, std::string* error) const {
    *entry = FolderEntry();
    struct stat status;
    // Looks at the entry itself, since the walk below follows links and could no longer tell that
    // it was one.
    if (Files().StatAt(m_folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = Shown(name) + ": cannot be read: " + strerror(errno);
        return false;
    }
    entry->isLink = S_ISLNK(status.st_mode);
    WalkedPath walked;
    // The branch below depends on the errno WalkPath leaves, so nothing may come between that
    // disturbs it. For a dangling link the result is true with `reached` false; callers must go by
    // the return value, not by *error.
    if (!WalkPath(m_folder.fd(), m_path, name, m_entryRule, "cannot be read", &walked, error)) {
        // A link that leads nowhere is an entry of its own kind, not a failure.
        return entry->isLink && (errno == ENOENT || errno == ENOTDIR);
    }
    // A link may lead to a folder that has no name of its own ("/", "..").
    entry->reached = walked.name.empty() || walked.entry.open();
    if (entry->reached) {
        entry->info =
            InfoOfStatus(walked.name.empty() ? walked.folder.status() : walked.entry.status());
    }
    return true;
}

bool InputFolder::OpenFile(const std::string& name, const FileInfo& checked, FileSource* file,
                           std::string* error) const {
    WalkedPath walked;
    if (!WalkPath(m_folder.fd(), m_path, name, m_entryRule, "cannot open", &walked, error)) {
        return false;
    }
    // An empty name means the entry led to a folder itself, hence EISDIR. Folders that do have a
    // name get past this point and are refused by OpenAt.
    if (!walked.entry.open()) {
        *error = Shown(name) + ": cannot open: " + strerror(walked.name.empty() ? EISDIR : ENOENT);
        return false;
    }
    if (!file->OpenAt(walked.folder.fd(), walked.name, O_NOFOLLOW, Shown(name), error)) {
        return false;
    }
    // Compares the status of the descriptor just opened, which also covers a file swapped in
    // between the walk and the open, as the identity is part of the comparison. Writes made after
    // this point go unnoticed here.
    if (!SameUnchangedFile(checked, file->info())) {
        *error = ChangedFileRefusal(Shown(name));
        file->Close();
        return false;
    }
    return true;
}

std::string ChangedFileRefusal(const std::string& path) {
    return path +
           ": changed while the run read it (its size, modification or change time differ from "
           "when it was checked)";
}
