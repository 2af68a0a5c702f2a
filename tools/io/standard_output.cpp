/*
 * Keeps descriptors 0 to 2 occupied, sends text through stdio, and holds the first errno of a
 * failed standard output write in g_outputError until the stream is closed.
 * HoldClosedStandardDescriptors has to run before the tool opens its files, and
 * CloseStandardOutput after the last text, since stdout is gone afterwards.
 */
#include "io/standard_output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/file_system.h"

namespace {

int g_outputError = 0;  // errno of the first write to standard output that failed

}  // namespace

void HoldClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (Files().Control(fd, F_GETFD, 0) == -1 && errno == EBADF) {
            int held = Files().OpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY, 0);
            if (held >= 0 && held != fd) CloseQuietly(held);  // the lowest free one was another
        }
    }
}

void WriteStandardOutput(const std::string& text) {
    errno = 0;
    if (fputs(text.c_str(), stdout) == EOF && g_outputError == 0) g_outputError = errno;
}

void WriteStandardError(const std::string& text) {
    (void)fputs(text.c_str(), stderr);
}

bool CloseStandardOutput(int* reason) {
    errno = 0;
    // The flush can succeed although an earlier write failed, its bytes being lost already; the
    // stream's error flag still tells of that.
    bool failed = fflush(stdout) != 0 || ferror(stdout);
    *reason = g_outputError != 0 ? g_outputError : errno;
    if (fclose(stdout) != 0 && !failed) {
        failed = true;
        *reason = errno;
    }
    return !failed;
}

bool IdentifyStandardOutput(FileIdentity* identity) {
    struct stat out;
    if (Files().StatAt(STDOUT_FILENO, "", &out, AT_EMPTY_PATH) != 0 || !S_ISREG(out.st_mode)) {
        return false;
    }
    *identity = FileIdentity{out.st_dev, out.st_ino};
    return true;
}
