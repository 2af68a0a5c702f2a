/*
 * Opens regular files and reads exact byte ranges from them, or from a block of memory. Open and
 * OpenWalked both end in OpenAt, which takes the descriptor, refuses what is no regular file and
 * records size and status. OpenWalked first resolves the path and afterwards checks that the
 * opened file is the one the walk reached. ReadAt and LookAgain then work on the descriptor, so a
 * later rename of the path does not affect them.
 */
#include "io/file_source.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/file_info.h"
#include "io/file_system.h"

FileSource::~FileSource() {
    Close();
}

// Can be called repeatedly: the descriptor becomes -1, which CloseQuietly skips. The path and the
// recorded info stay as they were.
void FileSource::Close() {
    CloseQuietly(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool FileSource::Open(const std::string& path, std::string* error) {
    return OpenAt(AT_FDCWD, path, 0, path, error);
}

bool FileSource::OpenWalked(const std::string& path, WalkRule* rule, std::string* error) {
    Close();
    m_path = path;
    WalkedPath walked;
    if (!WalkPath(AT_FDCWD, "", path, rule, "cannot open", &walked, error)) return false;
    // An empty name means the walk ended on a folder itself, so there is no entry to open.
    if (walked.name.empty()) {
        *error = path + ": expected a regular file, got " + FileKindPhrase(FileKind::kDirectory);
        return false;
    }
    // A trailing slash demands a folder: "a.txt/" on a file gives ENOTDIR, a missing entry ENOENT.
    // "dir/" on a real folder passes here and is refused by OpenAt as a directory.
    if (!walked.entry.open() || (walked.endsInSlash && !S_ISDIR(walked.entry.status().st_mode))) {
        *error = path + ": cannot open: " + strerror(walked.entry.open() ? ENOTDIR : ENOENT);
        return false;
    }
    // The name is resolved a second time here, so it may have changed since the walk. O_NOFOLLOW
    // makes a link put there fail; a different file put there is caught by the identity check
    // below.
    if (!OpenAt(walked.folder.fd(), walked.name, O_NOFOLLOW, path, error)) return false;
    struct stat reached = walked.entry.status();
    if (!(m_info.identity == InfoOfStatus(reached).identity)) {
        *error = path + ": cannot open: another file took its name while it was opened";
        Close();
        return false;
    }
    return true;
}

bool FileSource::OpenAt(int folder, const std::string& name, int flags, const std::string& shown,
                        std::string* error) {
    Close();
    m_path = shown;
    // Without waiting: opening a named pipe would otherwise wait for a writer for ever.
    m_fd = Files().OpenAt(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags, 0);
    if (m_fd < 0) {
        *error = shown + ": cannot open: " + strerror(errno);
        return false;
    }
    struct stat info;
    // Asks the descriptor, not the name, so the kind and size belong to the very file that will be
    // read.
    if (Files().StatAt(m_fd, "", &info, AT_EMPTY_PATH) != 0) {
        *error = shown + ": cannot read its status: " + strerror(errno);
        Close();
        return false;
    }
    FileKind kind = KindOfMode(info.st_mode);
    if (kind != FileKind::kRegular) {
        // A folder is named; a pipe, a device or a socket is something else.
        *error = shown + ": expected a regular file, got " +
                 FileKindPhrase(kind == FileKind::kDirectory ? kind : FileKind::kOther);
        Close();
        return false;
    }
    // Reads of a file may wait.
    (void)Files().Control(m_fd, F_SETFL, Files().Control(m_fd, F_GETFL, 0) & ~O_NONBLOCK);
    m_size = static_cast<uint64_t>(info.st_size);
    m_info = InfoOfStatus(info);
    return true;
}

// Leaves the info recorded at opening untouched, so a caller can compare it with *now.
bool FileSource::LookAgain(FileInfo* now, std::string* error) {
    struct stat info;
    if (Files().StatAt(m_fd, "", &info, AT_EMPTY_PATH) != 0) {
        *error = m_path + ": cannot read its status: " + strerror(errno);
        return false;
    }
    *now = InfoOfStatus(info);
    return true;
}

// A single read may return less than asked, so the loop goes on: for 10 bytes at offset 100, a
// read of 4 leaves 6 at offset 104. On failure the buffer may already be partly filled.
bool FileSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) {
    while (length > 0) {
        ssize_t got = Files().ReadAt(m_fd, buffer, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error =
                m_path + ": cannot read at byte " + std::to_string(offset) + ": " + strerror(errno);
            return false;
        }
        if (got == 0) {
            *error = m_path + ": cannot read: the file ends at byte " + std::to_string(offset) +
                     ", it was " + std::to_string(m_size) + " bytes when opened";
            return false;
        }
        buffer += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool MemorySource::ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) {
    // Subtracting avoids the overflow that offset + length could have. With size 10, offset 8
    // allows 2 bytes and refuses 3; offset 10 with length 0 passes.
    if (offset > m_size || length > m_size - offset) {
        *error = "read past the end of the bytes in memory";
        return false;
    }
    if (length > 0) memcpy(buffer, m_data + offset, length);  // an empty file has no data
    return true;
}
