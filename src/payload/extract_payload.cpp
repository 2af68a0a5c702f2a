#include "payload/extract_payload.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "payload/bounded_format.h"
#include "payload/extraction_texts.h"
#include "payload/stream_inflater.h"
#include "payload/work_dir.h"
#include "platform/win32.h"

namespace {

const char kWorkDirName[] = PAYLOAD_WORK_DIR_NAME;

// Room for the longest path Windows gives, 32,767 characters, and its terminator.
const DWORD kModulePathCapacity = 32768;

// Shows one failure box: no owner, a single OK button. Returns `code`, the exit code of that box.
ExitCode ShowFailureBox(ExitCode code, const char* text, const char* caption) {
    (void)MessageBoxA(NULL, text, caption, MB_OK);
    return code;
}

// Warns, without stopping anything, when drive c: has less room than the inflated payload. A
// query that fails gives no figures, and then no warning.
void WarnIfLowDiskSpace(const PayloadEntry* files, int fileCount) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!GetDiskFreeSpaceA("c:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &totalClusters)) {
        return;
    }
    uint64_t freeBytes = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector * freeClusters;
    uint32_t need = 0;
    for (int i = 0; i < fileCount; ++i) need += files[i].size;
    if (freeBytes < need)
        (void)MessageBoxA(NULL, TEXT_LOW_DISK_SPACE, CAPTION_WARNING, MB_OK | MB_ICONERROR);
}

// Completes g_workDir from the Windows directory it holds. Returns 1 when the whole path fits.
int CompleteWorkDir(UINT windowsDirLength) {
    if (windowsDirLength == 0) g_workDir[0] = '\0';  // the query failed: start from nothing
    if (windowsDirLength >= kPathBufferSize) {  // the directory did not fit: nothing was written
        g_workDir[0] = '\0';
        return 0;
    }
    size_t length = strlen(g_workDir);
    const char* separator = (length == 0 || g_workDir[length - 1] != '\\') ? "\\" : "";
    return BoundedFormat(g_workDir + length, kPathBufferSize - length, "%s%s", separator,
                         kWorkDirName);
}

// Shows the box for row `i` whose bytes the disk refused from byte `j` on, its caption formatted
// into `caption`. Returns its exit code.
ExitCode FailWriting(char* caption, size_t captionSize, uint32_t i, uint32_t j) {
    (void)BoundedFormat(caption, captionSize, FORMAT_WRITE_FAILED, i, j);
    return ShowFailureBox(ExitCode::kDiskFull, TEXT_DISK_FULL, caption);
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

// Splits the inflated payload in `spool`, read from its start, into the package files of
// `files`, one byte per read and per write, straight on from row to row. The bytes go through
// the streams' buffers with the C runtime's unlocked byte calls (the program has one thread),
// which call into the library only to refill or to write out a buffer. Returns
// ExitCode::kSuccess when every file is written, flushed and closed; otherwise shows the box for
// the first file that cannot be opened, byte that cannot be read, file whose bytes the disk
// refuses (from the first byte not written) or file whose flush or close fails, leaves the
// spool file (and that file, unless its close failed) open and returns the exit code of that
// box.
ExitCode SplitSpool(FILE* spool, const PayloadEntry* files, int fileCount) {
    char packageFilePath[kPathBufferSize];
    char failureCaption[kPathBufferSize];  // names the row and byte that failed
    for (uint32_t i = 0; i < static_cast<uint32_t>(fileCount); ++i) {
        FILE* packageFile = NULL;
        if (FormatWorkDirPath(packageFilePath, sizeof packageFilePath, files[i].name)) {
            packageFile = fopen(packageFilePath, "wb");
        }
        if (packageFile == NULL) {
            return ShowFailureBox(ExitCode::kPackageFileUnopenable, TEXT_PACKAGE_FILE_UNOPENABLE,
                                  CAPTION_ERROR);
        }

        for (uint32_t j = 0; j < files[i].size; ++j) {
            int byte = _fgetc_nolock(spool);
            if (byte == EOF) {
                (void)BoundedFormat(failureCaption, sizeof failureCaption, FORMAT_READ_FAILED, i,
                                    j);
                return ShowFailureBox(ExitCode::kPayloadShort, TEXT_PAYLOAD_CORRUPTED,
                                      failureCaption);
            }
            if (_fputc_nolock(byte, packageFile) == EOF) {
                return FailWriting(failureCaption, sizeof failureCaption, i,
                                   FirstByteNotWritten(packageFile, j));
            }
        }
        // The stream still holds the file's last bytes, and a full disk often refuses only
        // those: the file is whole only once both its flush and its close succeed. The flush is
        // asked for on its own because some C runtimes (Wine's) report a close as a success
        // even when its own flush failed. Either failure names every byte handed to the stream.
        if (fflush(packageFile) != 0 || fclose(packageFile) != 0) {
            return FailWriting(failureCaption, sizeof failureCaption, i, files[i].size);
        }
    }
    return ExitCode::kSuccess;
}

}  // namespace

ExitCode ExtractPayload() {
    return ExtractPayloadFiles(kPayloadFiles, kPayloadFileCount);
}

ExitCode ExtractPayloadFiles(const PayloadEntry* files, int fileCount) {
    // Open the executable through its wide path: the ANSI form loses every character the code
    // page lacks, and any path of 1040 characters or more. A path cut at the buffer's end names
    // some other file: refuse it.
    WCHAR modulePath[kModulePathCapacity];
    DWORD moduleLength = GetModuleFileNameW(NULL, modulePath, kModulePathCapacity);
    modulePath[kModulePathCapacity - 1] = L'\0';
    FILE* source =
        moduleLength > 0 && moduleLength < kModulePathCapacity ? _wfopen(modulePath, L"rb") : NULL;
    if (source == NULL) {
        return ShowFailureBox(ExitCode::kSourceUnreadable, TEXT_SOURCE_UNREADABLE,
                              CAPTION_SOURCE_UNREADABLE);
    }

    // Seek to the payload.
    if (fseek(source, kPayloadOffset, SEEK_SET) != 0) {
        return ShowFailureBox(ExitCode::kSeekFailed, TEXT_SEEK_FAILED, CAPTION_ERROR);
    }

    // Ask for the Windows directory, then check the free space, which only warns.
    UINT windowsDirLength = GetWindowsDirectoryA(g_workDir, kPathBufferSize);
    WarnIfLowDiskSpace(files, fileCount);

    // Complete and create the work directory; one left from an earlier run is reused.
    int workDirFits = CompleteWorkDir(windowsDirLength);
    if (workDirFits) (void)CreateDirectoryA(g_workDir, NULL);

    // Open the spool file beside the work directory.
    StreamInflater inflater;
    char spoolPath[kPathBufferSize];
    int spoolPathFits = BoundedFormat(spoolPath, kPathBufferSize, "%sunz", g_workDir);
    FILE* spool = workDirFits && spoolPathFits ? fopen(spoolPath, "w+b") : NULL;
    if (spool == NULL) {
        char boxText[kPathBufferSize];
        (void)BoundedFormat(boxText, kPathBufferSize, FORMAT_SPOOL_UNOPENABLE, spoolPath);
        return ShowFailureBox(ExitCode::kSpoolUnopenable, boxText, CAPTION_ERROR);
    }

    // Inflate; a short result shows in the split, a failed check after it.
    int inflateResult = inflater.Inflate(source, spool);
    (void)fclose(source);

    // Rewind the spool file and split it.
    if (fseek(spool, 0, SEEK_SET) != 0) {
        return ShowFailureBox(ExitCode::kSpoolRewindFailed, TEXT_SPOOL_REWIND_FAILED,
                              CAPTION_ERROR);
    }
    ExitCode split = SplitSpool(spool, files, fileCount);
    if (split != ExitCode::kSuccess) return split;

    // Every byte arrived; they are sound only if the stream's check value said so.
    if (inflateResult != Z_OK) {
        return ShowFailureBox(ExitCode::kPayloadUnverified, TEXT_PAYLOAD_CORRUPTED,
                              CAPTION_PAYLOAD_UNVERIFIED);
    }

    // Finish: the spool file is of no further use.
    (void)fclose(spool);
    (void)DeleteFileA(spoolPath);
    return ExitCode::kSuccess;
}
