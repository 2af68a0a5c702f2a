#include "atomic_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all of [data, data + size) to fd, resuming after short writes. Returns false on error.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {  // ends when every byte is written or a write fails
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::vector<std::vector<uint8_t>>& pieces,
                         std::string* error) {
    std::string temp = path + ".partial-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        *error = path + ": cannot create the output beside it: " + strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode a plain new file would get.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    for (const std::vector<uint8_t>& piece : pieces) {  // ends after the last piece or a failure
        ok = ok && WriteAll(fd, piece.data(), piece.size());
    }
    ok = ok && fsync(fd) == 0;
    int writeErrno = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        *error = path + ": cannot write the output: " + strerror(writeErrno);
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        *error = path + ": cannot put the output in place: " + strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}
