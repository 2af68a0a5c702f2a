#include "io/atomic_output.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "io/file_info.h"
#include "io/file_system.h"
#include "io/shared_folders.h"

AtomicFile::~AtomicFile() {
    Discard();
}

bool AtomicFile::Abandon(const char* what, std::string* error) {
    int reason = errno;
    Discard();
    *error = m_shown + ": " + what + ": " + ErrorText(reason);
    return false;
}

bool AtomicFile::Prepare(const std::string& path, std::string* error) {
    Discard();
    WalkedPath walked;
    SharedFolderRule rule;
    if (!WalkPath(AT_FDCWD, "", path, &rule, "cannot create the output beside it", &walked,
                  error)) {
        return false;
    }
    m_shown = walked.shown;
    m_folder = std::move(walked.folder);
    m_folderReadable = walked.folderReadable;
    m_folderShown = walked.folderShown;
    m_name = walked.name;
    m_exists = m_name.empty() || walked.entry.open();
    m_old = m_name.empty() ? m_folder.status() : walked.entry.status();
    if (walked.endsInSlash && !(m_exists && S_ISDIR(m_old.st_mode))) {
        *error = m_shown + ": cannot create the output beside it: " + strerror(ENOTDIR);
        return false;
    }
    return true;
}

bool AtomicFile::CheckReplaceable(const struct stat& status, std::string* error) const {
    if (!S_ISREG(status.st_mode)) {
        *error = m_shown + ": expected a regular file, got " +
                 FileKindPhrase(KindOfMode(status.st_mode));
        return false;
    }
    std::string refusal = SharedFolderFileRefusal(m_folder.status(), m_folderShown, status);
    if (!refusal.empty()) {
        *error = m_shown + ": " + refusal;
        return false;
    }
    return true;
}

bool AtomicFile::Start(std::string* error) {
    if (m_exists && !CheckReplaceable(m_old, error)) return false;
    RemoveStalePartials(m_folder, m_partials, m_name);
    if (!m_pending.Start(m_folder.fd(), m_name, CurrentTemporaryKind()) ||
        (m_exists && !m_pending.TakeOwnerAndMode(m_old))) {
        return Abandon("cannot create the output beside it", error);
    }
    return true;
}

bool AtomicFile::Open(const std::string& path, std::string* error) {
    return Prepare(path, error) && Start(error);
}

bool AtomicFile::Write(const void* data, size_t size, std::string* error) {
    if (m_pending.Write(data, size)) return true;
    return Abandon("cannot write the output", error);
}

bool AtomicFile::Commit(std::string* error) {
    if (!m_pending.Sync()) return Abandon("cannot write the output", error);
    struct stat now;
    if (Files().StatAt(m_folder.fd(), m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!CheckReplaceable(now, error)) {
            Discard();
            return false;
        }
    } else if (errno != ENOENT) {
        return Abandon("cannot put the output in place", error);
    }
    if (!m_pending.Place(m_folder.fd(), m_name, /*replace=*/true)) {
        return Abandon("cannot put the output in place", error);
    }
    // A folder opened as a path only cannot be flushed: it could not be read.
    if (!m_pending.Close() || !m_folderReadable || Files().Sync(m_folder.fd()) != 0) {
        if (!m_folderReadable) errno = EACCES;
        *error =
            m_shown + ": written, but its folder cannot be flushed to disk: " + strerror(errno);
        return false;
    }
    return true;
}

void AtomicFile::Discard() {
    m_pending.Discard();
}

AtomicFolder::~AtomicFolder() {
    Discard();
}

bool AtomicFolder::Abandon(const std::string& what, std::string* error) {
    int reason = errno;
    Discard();
    *error = m_shown + ": " + what + ": " + ErrorText(reason);
    return false;
}

bool AtomicFolder::AbandonSwapped(const char* what, std::string* error) {
    errno = kSwappedEntry;
    return Abandon(what, error);
}

bool AtomicFolder::Open(const std::string& path, std::string* error) {
    Discard();
    m_kind = CurrentTemporaryKind();
    m_inPlace = false;
    WalkedPath walked;
    SharedFolderRule rule;
    if (!WalkPath(AT_FDCWD, "", path, &rule, "cannot create the folder", &walked, error)) {
        return false;
    }
    m_shown = walked.shown;
    if (walked.lastIsLink && !walked.entry.open() && !walked.name.empty()) {
        *error = m_shown + ": the link leads to nothing; give a new folder or a link to one";
        return false;
    }
    if (!walked.name.empty()) RemoveStalePartials(walked.folder, m_partials, walked.name);
    if (walked.name.empty() || walked.entry.open()) return OpenInPlace(&walked, error);
    m_parent = std::move(walked.folder);
    m_parentReadable = walked.folderReadable;
    m_name = walked.name;
    if (m_kind == TemporaryKind::kUnnamedWherePossible) {
        // Whether the parent takes unnamed files; if so, the partial folder waits for Commit.
        int probe = Files().OpenAt(m_parent.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (probe >= 0) {
            CloseQuietly(probe);
            return true;
        }
        if (!NoUnnamedFiles(errno)) return Abandon("cannot create the folder", error);
        m_kind = TemporaryKind::kNamed;
    }
    return MakeGatheringFolder(error);
}

bool AtomicFolder::OpenInPlace(WalkedPath* walked, std::string* error) {
    const struct stat& found =
        walked->name.empty() ? walked->folder.status() : walked->entry.status();
    if (!S_ISDIR(found.st_mode)) {
        *error = m_shown + ": exists and is not a folder; give a new folder";
        return false;
    }
    if (!walked->name.empty()) {
        std::string refusal =
            SharedFolderFileRefusal(walked->folder.status(), walked->folderShown, found);
        if (!refusal.empty()) {
            *error = m_shown + ": " + refusal;
            return false;
        }
        // The folder itself, opened from the descriptor the walk holds, never by its name again.
        if (!OpenEntryAt(walked->entry.fd(), ".", O_RDONLY | O_DIRECTORY, &m_folder)) {
            return Abandon("cannot read the folder", error);
        }
    } else {
        m_folder = std::move(walked->folder);
    }
    RemoveStalePartials(m_folder, m_partials, "");
    std::vector<std::string> names;
    if (Files().ListFolder(m_folder.fd(), &names) != 0) {
        return Abandon("cannot read the folder", error);
    }
    if (!names.empty()) {
        m_folder.Reset();
        *error = m_shown + ": exists and is not empty; give a new or an empty folder";
        return false;
    }
    m_inPlace = true;  // the files go straight into it, so it keeps all it has
    return true;
}

bool AtomicFolder::MakeGatheringFolder(std::string* error) {
    std::string gathering = m_partials.Random(m_name);
    bool made = false;
    bool ready = MakePartialFolder(m_parent.fd(), m_partials, gathering, &made, &m_folder);
    if (made) m_gathering = gathering;
    if (!ready) return Abandon("cannot create the folder", error);
    // Empty and private: anything else took its name.
    std::vector<std::string> names;
    if (Files().ListFolder(m_folder.fd(), &names) != 0) {
        return Abandon("cannot create the folder", error);
    }
    if (m_folder.status().st_uid != geteuid() || (m_folder.status().st_mode & 0077) != 0 ||
        !names.empty()) {
        m_folder.Reset();  // not this run's folder, so it stays
        return AbandonSwapped("cannot create the folder", error);
    }
    return true;
}

bool AtomicFolder::StartFile(const std::string& name, std::string* error) {
    m_files.push_back(File{name, std::unique_ptr<PendingFile>(new PendingFile(m_partials))});
    // In place the files wait in the folder itself. For a new folder unnamed files wait in the
    // parent, named ones in the partial folder.
    int folder = m_folder.open() ? m_folder.fd() : m_parent.fd();
    if (!m_files.back().pending->Start(folder, name, m_kind)) {
        return Abandon("cannot write " + name, error);
    }
    return true;
}

bool AtomicFolder::Write(const void* data, size_t size, std::string* error) {
    if (m_files.back().pending->Write(data, size)) return true;
    return Abandon("cannot write " + m_files.back().name, error);
}

bool AtomicFolder::Commit(std::string* error) {
    for (const File& file : m_files) {
        if (!file.pending->Sync()) return Abandon("cannot write " + file.name, error);
    }
    return m_inPlace ? CommitInPlace(error) : CommitNewFolder(error);
}

bool AtomicFolder::CommitNewFolder(std::string* error) {
    if (!m_folder.open() && !MakeGatheringFolder(error)) return false;
    for (const File& file : m_files) {
        if (!file.pending->Place(m_folder.fd(), file.name, /*replace=*/false)) {
            return Abandon("cannot write " + file.name, error);
        }
    }
    if (Files().ChangeMode(m_folder.fd(), 0777 & ~CurrentUmask()) != 0 ||
        Files().Sync(m_folder.fd()) != 0) {
        return Abandon("cannot flush the folder to disk", error);
    }
    // The partial name must still hold the partial folder, before the rename and after it:
    // whatever else took one of the names is put back and the run refused.
    struct stat at;
    if (Files().StatAt(m_parent.fd(), m_gathering.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Abandon("cannot put the folder in place", error);
        return AbandonSwapped("cannot put the folder in place", error);
    }
    if (!SameFile(at, m_folder.status())) {
        return AbandonSwapped("cannot put the folder in place", error);
    }
    // The folder takes its name without the partial mark, so that it never proves a partial
    // again under whatever name it is given later. A kill between the two steps leaves a partial
    // folder that no sweep can prove; it stays.
    if (!UnmarkPartial(m_folder.fd(), m_partials)) {
        return Abandon("cannot put the folder in place", error);
    }
    // Only where nothing is: an empty folder that took the name since Open is refused too, as
    // it would be filled in place otherwise.
    if (Files().RenameAt(m_parent.fd(), m_gathering.c_str(), m_parent.fd(), m_name.c_str(),
                         RENAME_NOREPLACE) != 0 &&
        (errno != EINVAL || Files().RenameAt(m_parent.fd(), m_gathering.c_str(), m_parent.fd(),
                                             m_name.c_str(), 0) != 0)) {
        return Abandon("cannot put the folder in place", error);
    }
    if (Files().StatAt(m_parent.fd(), m_name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(at, m_folder.status())) {
        (void)Files().RenameAt(m_parent.fd(), m_name.c_str(), m_parent.fd(), m_gathering.c_str(),
                               RENAME_NOREPLACE);
        return AbandonSwapped("cannot put the folder in place", error);
    }
    m_gathering.clear();
    for (const File& file : m_files) (void)file.pending->Close();
    m_files.clear();
    m_folder.Reset();
    if (!m_parentReadable || Files().Sync(m_parent.fd()) != 0) {
        if (!m_parentReadable) errno = EACCES;
        *error = m_shown +
                 ": written, but its parent folder cannot be flushed to disk: " + strerror(errno);
        return false;
    }
    return true;
}

bool AtomicFolder::CommitInPlace(std::string* error) {
    // Every file gets a name that says it is partial first, so that a kill while they are
    // renamed leaves a folder that shows it is incomplete.
    for (const File& file : m_files) {
        if (!file.pending->TakePartialName()) return Abandon("cannot write " + file.name, error);
    }
    for (const File& file : m_files) {
        // Only where nothing is: something that took the name since Open stays.
        if (!file.pending->Place(m_folder.fd(), file.name, /*replace=*/false)) {
            return Abandon("cannot write " + file.name, error);
        }
    }
    for (const File& file : m_files) (void)file.pending->Close();
    m_files.clear();
    if (Files().Sync(m_folder.fd()) != 0) {
        *error =
            m_shown + ": written, but the folder cannot be flushed to disk: " + strerror(errno);
        return false;
    }
    return true;
}

void AtomicFolder::Discard() {
    // A pending file removes itself unless placed; placed ones are in the partial folder or have
    // their names in the existing folder, from where they go while those names still hold them.
    for (const File& file : m_files) file.pending->RemovePlaced();
    m_files.clear();
    // The partial folder is this run's own, made private: all it holds goes, through its own
    // descriptor. Its name is this run's own too: the folder goes once it is empty, and whatever
    // else took the name goes as well, but for a folder that holds something.
    std::vector<std::string> names;
    if (!m_gathering.empty() && m_folder.open() && Files().ListFolder(m_folder.fd(), &names) == 0) {
        for (const std::string& name : names)
            (void)Files().UnlinkAt(m_folder.fd(), name.c_str(), 0);
    }
    if (!m_gathering.empty() &&
        Files().UnlinkAt(m_parent.fd(), m_gathering.c_str(), AT_REMOVEDIR) != 0 &&
        errno == ENOTDIR) {
        (void)Files().UnlinkAt(m_parent.fd(), m_gathering.c_str(), 0);
    }
    m_gathering.clear();
    m_folder.Reset();
}
