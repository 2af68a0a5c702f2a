#include "io/file_source.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/file_info.h"

FileSource::~FileSource() {
    Close();
}

void FileSource::Close() {
    if (m_fd >= 0) (void)close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool FileSource::Open(const std::string& path, std::string* error) {
    Close();
    m_path = path;
    // Without waiting: opening a named pipe would otherwise wait for a writer for ever.
    m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(m_fd, &info) != 0) {
        *error = path + ": cannot read its status: " + strerror(errno);
        Close();
        return false;
    }
    FileKind kind = KindOfMode(info.st_mode);
    if (kind != FileKind::kRegular) {
        // A folder is named; a pipe, a device or a socket is something else.
        *error = path + ": expected a regular file, got " +
                 FileKindPhrase(kind == FileKind::kDirectory ? kind : FileKind::kOther);
        Close();
        return false;
    }
    (void)fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);  // reads of a file may wait
    m_size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool FileSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) {
    while (length > 0) {
        ssize_t got = pread(m_fd, buffer, length, static_cast<off_t>(offset));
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
    if (offset > m_size || length > m_size - offset) {
        *error = "read past the end of the bytes in memory";
        return false;
    }
    if (length > 0) memcpy(buffer, m_data + offset, length);  // an empty file has no data
    return true;
}
