#include "extract_payload.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "../platform/win32.h"
#include "bounded_format.h"
#include "extraction_texts.h"
#include "stream_inflater.h"
#include "work_dir.h"

char g_workDir[kPathBufferSize];

namespace {

const char kWorkDirName[] = "qobrutmp";

// Shows one failure box: no owner, a single OK button. Returns 0, the routine's failure result.
int Fail(const char* text, const char* caption) {
    (void)MessageBoxA(NULL, text, caption, MB_OK);
    return 0;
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

}  // namespace

int ExtractPayload() {
    return ExtractPayloadFiles(kPayloadFiles, kPayloadFileCount);
}

int ExtractPayloadFiles(const PayloadEntry* files, int fileCount) {
    char sourceText[kPathBufferSize];  // the executable's path; later the text of a box
    char fileText[kPathBufferSize];    // the package file's path; later a box's text or caption
    char spoolPath[kPathBufferSize];

    // 1. Open the executable. A path cut at the buffer's end names some other file: refuse it.
    DWORD moduleLength = GetModuleFileNameA(NULL, sourceText, kPathBufferSize);
    sourceText[kPathBufferSize - 1] = '\0';
    FILE* source =
        moduleLength > 0 && moduleLength < kPathBufferSize ? fopen(sourceText, "rb") : NULL;
    if (source == NULL) return Fail(TEXT_SOURCE_UNREADABLE, CAPTION_SOURCE_UNREADABLE);

    // 2. Seek to the payload.
    if (fseek(source, kPayloadOffset, SEEK_SET) != 0) return Fail(TEXT_SEEK_FAILED, CAPTION_ERROR);

    // 3. and 4. The Windows directory, then the free-space check, which only warns.
    UINT windowsDirLength = GetWindowsDirectoryA(g_workDir, kPathBufferSize);
    WarnIfLowDiskSpace(files, fileCount);

    // 5. Complete and create the work directory; one left from an earlier run is reused.
    int workDirFits = CompleteWorkDir(windowsDirLength);
    if (workDirFits) (void)CreateDirectoryA(g_workDir, NULL);

    // 6. Open the spool file beside the work directory.
    StreamInflater inflater;
    int spoolPathFits = BoundedFormat(spoolPath, kPathBufferSize, "%sunz", g_workDir);
    FILE* spool = workDirFits && spoolPathFits ? fopen(spoolPath, "w+b") : NULL;
    if (spool == NULL) {
        (void)BoundedFormat(sourceText, kPathBufferSize, FORMAT_SPOOL_UNOPENABLE, spoolPath);
        return Fail(sourceText, CAPTION_ERROR);
    }

    // 7. and 8. Inflate; a short result shows in the split, a failed check after it.
    int inflateResult = inflater.Inflate(source, spool);
    (void)fclose(source);

    // 9. Rewind the spool file.
    if (fseek(spool, 0, SEEK_SET) != 0) return Fail(TEXT_SPOOL_REWIND_FAILED, CAPTION_ERROR);

    // 10. Split, one byte per read and per write, straight on from row to row.
    for (uint32_t i = 0; i < static_cast<uint32_t>(fileCount); ++i) {
        FILE* packageFile = NULL;
        if (BoundedFormat(fileText, kPathBufferSize, "%s\\%s", g_workDir, files[i].name)) {
            packageFile = fopen(fileText, "wb");
        }
        if (packageFile == NULL) return Fail(TEXT_PACKAGE_FILE_UNOPENABLE, CAPTION_ERROR);

        for (uint32_t j = 0; j < files[i].size; ++j) {
            unsigned char byte;
            if (fread(&byte, 1, 1, spool) != 1) {
                (void)BoundedFormat(fileText, kPathBufferSize, FORMAT_READ_FAILED, i, j);
                return Fail(TEXT_PAYLOAD_CORRUPTED, fileText);
            }
            if (fwrite(&byte, 1, 1, packageFile) != 1) {
                (void)BoundedFormat(fileText, kPathBufferSize, FORMAT_WRITE_FAILED, i, j);
                return Fail(TEXT_DISK_FULL, fileText);
            }
        }
        (void)fclose(packageFile);
    }

    // Every byte arrived; they are sound only if the stream's check value said so.
    if (inflateResult != Z_OK) return Fail(TEXT_PAYLOAD_CORRUPTED, CAPTION_PAYLOAD_UNVERIFIED);

    // 11. Finish.
    (void)fclose(spool);
    (void)DeleteFileA(spoolPath);
    return 1;
}
