// The work directory the package files are extracted into, shared by extraction and hand-off.
#pragma once

#include <stddef.h>

// Capacity of g_workDir and of every path and message buffer.
const unsigned kPathBufferSize = 1040;

// The Windows directory, one backslash unless it already ends in one, and PAYLOAD_WORK_DIR_NAME
// (payload_table.h). Written once by the extraction; read by the hand-off for the rest of the run.
extern char g_workDir[kPathBufferSize];

// Completes `path` (kPathBufferSize bytes), which holds the Windows directory as
// GetWindowsDirectoryA wrote it with its result `windowsDirLength`, into the work directory's
// path: one backslash unless it already ends in one, and PAYLOAD_WORK_DIR_NAME. A query that
// failed (0) starts from nothing, so the path names the folder at the current drive's root; a
// directory too long for the buffer leaves `path` empty. Returns 1 when the whole path fits.
int CompleteWorkDirPath(char* path, unsigned windowsDirLength);

// Formats g_workDir, a backslash and `name` into `buffer` of `capacity` bytes. Returns 1 when
// the whole text fits, 0 when it was cut.
//
// Every caller refuses a cut text, because a cut path names some other file (or starts some
// other program). After the extraction a cut cannot occur: it opened every package file through
// a path of this form in a buffer of kPathBufferSize and stopped at the first that did not fit,
// and the hand-off names only package files (the installer too, under its row's name in another
// letter case) in buffers of that size. The installer's command line has a buffer and a reason
// of its own (launch_installer.cpp).
int FormatWorkDirPath(char* buffer, size_t capacity, const char* name);
