#include "payload/extract_payload.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "payload/bounded_format.h"
#include "payload/copy_bytes.h"
#include "payload/extraction_texts.h"
#include "payload/stream_inflater.h"
#include "payload/work_dir.h"
#include "platform/win32.h"

namespace {

const char kWorkDirName[] = PAYLOAD_WORK_DIR_NAME;

// Room for the longest path Windows gives, 32,767 characters, and its terminator.
const DWORD kModulePathCapacity = 32768;

// Room for a box text that holds a path and a few sentences around it.
const unsigned kBoxTextSize = 2 * kPathBufferSize;

// Room for the cause of a failure told by its error number.
const unsigned kCauseSize = 64;

// What one extraction holds: its table, the streams it has open (null once closed), and whether
// it got as far as its work directory, from which on a failure takes its files off the disk.
struct Extraction {
    const PayloadEntry* files;
    int fileCount;
    FILE* source;
    FILE* spool;
    FILE* packageFile;  // the package file being written
    bool workDirMade;
};

// Closes the stream `*stream` if it is open, and forgets it. A failure to close is not examined:
// the stream was only read from (the executable, the spool file once split), or the run already
// fails and nothing more is written.
void CloseStream(FILE** stream) {
    if (*stream != NULL) (void)fclose(*stream);
    *stream = NULL;
}

// Ends the run with a failure: closes every stream it holds (Windows deletes no open file), takes
// whatever it wrote off the disk once it had made its work directory, then shows one box with no
// owner and a single OK button. Returns `code`, the exit code of that box.
ExitCode Fail(Extraction* run, ExitCode code, const char* text, const char* caption) {
    CloseStream(&run->packageFile);
    CloseStream(&run->spool);
    CloseStream(&run->source);
    if (run->workDirMade) RemoveRunFiles(run->files, run->fileCount);
    (void)MessageBoxA(NULL, text, caption, MB_OK);
    return code;
}

// Whether g_workDir holds a whole work directory path, that is ends in a backslash and
// PAYLOAD_WORK_DIR_NAME, rather than the Windows directory alone or nothing.
bool WorkDirFormed() {
    size_t length = strlen(g_workDir);
    size_t nameLength = sizeof kWorkDirName - 1;
    if (length <= nameLength || g_workDir[length - nameLength - 1] != '\\') return false;
    for (size_t k = 0; k < nameLength; ++k) {
        if (g_workDir[length - nameLength + k] != kWorkDirName[k]) return false;
    }
    return true;
}

// Formats the spool file's path, g_workDir followed directly by "unz", into `buffer` of
// kPathBufferSize bytes. Returns 1 when it fits.
int FormatSpoolPath(char* buffer) {
    return BoundedFormat(buffer, kPathBufferSize, "%sunz", g_workDir);
}

// Clears every attribute of the file at `path`, the read-only one above all, which refuses a
// write and a deletion alike: a leftover of an earlier run is then overwritten or deleted like
// any file. A file that is not there is no failure: the result is not examined.
void ClearAttributes(const char* path) {
    (void)SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
}

// Deletes the file at `path`, read-only or not. Reports nothing.
void RemoveFile(const char* path) {
    ClearAttributes(path);
    (void)DeleteFileA(path);
}

// Warns, without stopping anything, when drive c: has less room than a run needs at its peak:
// the inflated payload twice, in the spool file and in the package files, counted at full width
// since a release may carry more than 2 GiB. A query that fails gives no figures, and then no
// warning.
void WarnIfLowDiskSpace(const PayloadEntry* files, int fileCount) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!GetDiskFreeSpaceA("c:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &totalClusters)) {
        return;
    }
    uint64_t freeBytes = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector * freeClusters;
    uint64_t payload = 0;
    for (int i = 0; i < fileCount; ++i) payload += files[i].size;
    if (freeBytes < 2 * payload)
        (void)MessageBoxA(NULL, TEXT_LOW_DISK_SPACE, CAPTION_WARNING, MB_OK | MB_ICONERROR);
}

// Makes the work directory g_workDir names; one left from an earlier run is used as it is.
// Returns 1 when a directory is there. Otherwise formats into `text` (of kBoxTextSize bytes) the
// box text that names the path and the cause: a file (or anything else that is no directory)
// holding the name, access denied, or the error number Windows gives; and returns 0.
int MakeWorkDir(char* text) {
    if (CreateDirectoryA(g_workDir, NULL)) return 1;
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesA(g_workDir);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return 1;
    }
    char otherCause[kCauseSize];
    const char* cause = otherCause;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        cause = CAUSE_NAME_TAKEN;
    } else if (error == ERROR_ACCESS_DENIED) {
        cause = CAUSE_ACCESS_DENIED;
    } else {
        (void)BoundedFormat(otherCause, sizeof otherCause, FORMAT_CAUSE_OTHER,
                            static_cast<unsigned>(error));
    }
    (void)BoundedFormat(text, kBoxTextSize, FORMAT_WORK_DIR_UNMAKEABLE, g_workDir, cause);
    return 0;
}

// Whether every inflated byte is on disk in the spool stream, once the inflater ended with
// `inflateResult`. The bytes the stream still buffers go out here, since the rewind that follows
// writes them without reporting a refusal. A write the disk refused leaves the stream's error
// flag set; it did no harm when the inflater still ended with Z_OK, which it does only after
// every byte of the stream, its check value confirmed, has been taken.
bool SpoolWritten(FILE* spool, int inflateResult) {
    return fflush(spool) == 0 && (inflateResult == Z_OK || ferror(spool) == 0);
}

// Ends the run with the box for row `i`, whose bytes the disk refused from byte `j` on.
ExitCode FailWriting(Extraction* run, uint32_t i, uint32_t j) {
    char caption[kPathBufferSize];
    (void)BoundedFormat(caption, sizeof caption, FORMAT_WRITE_FAILED, i, j);
    return Fail(run, ExitCode::kDiskFull, TEXT_DISK_FULL, caption);
}

// Returns the first byte of the package file behind `packageFile` that is not on disk, once the
// stream has refused a byte with `handed` bytes before it: the file's length, since the file is
// written from its start. The stream writes its buffer out only when the buffer is full, so it
// reports a full disk up to a buffer's worth of bytes after the first byte the disk refused.
// Returns `handed` when the length cannot be had or is not below it.
uint32_t FirstByteNotWritten(FILE* packageFile, uint32_t handed) {
    long length = _filelength(_fileno(packageFile));
    return length >= 0 && static_cast<unsigned long>(length) < handed
               ? static_cast<uint32_t>(length)
               : handed;
}

// Splits the inflated payload in the run's spool stream, read from its start, into the package
// files of its table, one byte per read and per write (CopyBytes), straight on from row to row.
// Each file's read-only attribute, left by an earlier run, is cleared before it is opened.
// Returns ExitCode::kSuccess when every file is written, flushed and closed; otherwise ends the
// run with the box for the first file that cannot be opened, byte that cannot be read, file whose
// bytes the disk refuses (from the first byte not written) or file whose flush or close fails,
// and returns the exit code of that box.
ExitCode SplitSpool(Extraction* run) {
    char packageFilePath[kPathBufferSize];
    for (uint32_t i = 0; i < static_cast<uint32_t>(run->fileCount); ++i) {
        const PayloadEntry& row = run->files[i];
        if (FormatWorkDirPath(packageFilePath, sizeof packageFilePath, row.name)) {
            ClearAttributes(packageFilePath);
            run->packageFile = fopen(packageFilePath, "wb");
        }
        if (run->packageFile == NULL) {
            return Fail(run, ExitCode::kPackageFileUnopenable, TEXT_PACKAGE_FILE_UNOPENABLE,
                        CAPTION_ERROR);
        }

        bool refused = false;
        uint32_t copied = CopyBytes(run->spool, run->packageFile, row.size, &refused);
        if (refused) return FailWriting(run, i, FirstByteNotWritten(run->packageFile, copied));
        if (copied < row.size) {
            char caption[kPathBufferSize];
            (void)BoundedFormat(caption, sizeof caption, FORMAT_READ_FAILED, i, copied);
            return Fail(run, ExitCode::kPayloadShort, TEXT_PAYLOAD_CORRUPTED, caption);
        }
        // The stream still holds the file's last bytes, and a full disk often refuses only
        // those: the file is whole only once both its flush and its close succeed. The flush is
        // asked for on its own because some C runtimes (Wine's) report a close as a success
        // even when its own flush failed. Either failure names every byte handed to the stream.
        bool flushed = fflush(run->packageFile) == 0;
        bool closed = fclose(run->packageFile) == 0;
        run->packageFile = NULL;
        if (!flushed || !closed) return FailWriting(run, i, row.size);
    }
    return ExitCode::kSuccess;
}

}  // namespace

ExitCode ExtractPayload() {
    return ExtractPayloadFiles(kPayloadFiles, kPayloadFileCount);
}

ExitCode ExtractPayloadFiles(const PayloadEntry* files, int fileCount) {
    Extraction run = {files, fileCount, NULL, NULL, NULL, false};

    // Open the executable through its wide path: the ANSI form loses every character the code
    // page lacks, and any path of 1040 characters or more. A path cut at the buffer's end names
    // some other file: refuse it.
    WCHAR modulePath[kModulePathCapacity];
    DWORD moduleLength = GetModuleFileNameW(NULL, modulePath, kModulePathCapacity);
    modulePath[kModulePathCapacity - 1] = L'\0';
    if (moduleLength > 0 && moduleLength < kModulePathCapacity) {
        run.source = _wfopen(modulePath, L"rb");
    }
    if (run.source == NULL) {
        return Fail(&run, ExitCode::kSourceUnreadable, TEXT_SOURCE_UNREADABLE,
                    CAPTION_SOURCE_UNREADABLE);
    }

    // Seek to the payload.
    if (fseek(run.source, kPayloadOffset, SEEK_SET) != 0) {
        return Fail(&run, ExitCode::kSeekFailed, TEXT_SEEK_FAILED, CAPTION_ERROR);
    }

    // Ask for the Windows directory, then check the free space, which only warns.
    UINT windowsDirLength = GetWindowsDirectoryA(g_workDir, kPathBufferSize);
    WarnIfLowDiskSpace(files, fileCount);

    // Complete the work directory's path, and make the directory unless the path was cut; a
    // name that cannot be made a directory ends the run before anything is written.
    char boxText[kBoxTextSize];
    int workDirFits = CompleteWorkDirPath(g_workDir, windowsDirLength);
    if (workDirFits) {
        if (!MakeWorkDir(boxText)) {
            return Fail(&run, ExitCode::kWorkDirUnmakeable, boxText, CAPTION_ERROR);
        }
        run.workDirMade = true;
    }

    // Open the spool file beside the work directory.
    StreamInflater inflater;
    char spoolPath[kPathBufferSize];
    int spoolPathFits = FormatSpoolPath(spoolPath);
    if (workDirFits && spoolPathFits) {
        ClearAttributes(spoolPath);
        run.spool = fopen(spoolPath, "w+b");
    }
    if (run.spool == NULL) {
        (void)BoundedFormat(boxText, kPathBufferSize, FORMAT_SPOOL_UNOPENABLE, spoolPath);
        return Fail(&run, ExitCode::kSpoolUnopenable, boxText, CAPTION_ERROR);
    }

    // Inflate. A disk that refuses the inflated bytes is told apart from a payload that is short,
    // which shows in the split, and from one whose check value fails, which shows after it.
    int inflateResult = inflater.Inflate(run.source, run.spool);
    CloseStream(&run.source);
    if (!SpoolWritten(run.spool, inflateResult)) {
        char caption[kPathBufferSize];
        (void)BoundedFormat(caption, sizeof caption, FORMAT_SPOOL_WRITE_FAILED, spoolPath);
        return Fail(&run, ExitCode::kDiskFull, TEXT_DISK_FULL, caption);
    }

    // Rewind the spool file and split it.
    if (fseek(run.spool, 0, SEEK_SET) != 0) {
        return Fail(&run, ExitCode::kSpoolRewindFailed, TEXT_SPOOL_REWIND_FAILED, CAPTION_ERROR);
    }
    ExitCode split = SplitSpool(&run);
    if (split != ExitCode::kSuccess) return split;

    // Every byte arrived; they are sound only if the stream's check value said so.
    if (inflateResult != Z_OK) {
        return Fail(&run, ExitCode::kPayloadUnverified, TEXT_PAYLOAD_CORRUPTED,
                    CAPTION_PAYLOAD_UNVERIFIED);
    }

    // Finish: the spool file is of no further use.
    CloseStream(&run.spool);
    (void)DeleteFileA(spoolPath);
    return ExitCode::kSuccess;
}

void RemoveRunFiles(const PayloadEntry* files, int fileCount) {
    if (!WorkDirFormed()) return;
    char path[kPathBufferSize];
    if (FormatSpoolPath(path)) RemoveFile(path);
    for (int i = 0; i < fileCount; ++i) {
        if (FormatWorkDirPath(path, sizeof path, files[i].name)) RemoveFile(path);
    }
    (void)RemoveDirectoryA(g_workDir);
}

void RemoveRunFiles() {
    RemoveRunFiles(kPayloadFiles, kPayloadFileCount);
}
