#include "handoff/remove_extracted_files.h"

#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "platform/win32.h"

void RemoveExtractedFiles() {
    for (int i = 0; i < kPayloadFileCount; ++i) {
        char path[kPathBufferSize];
        if (FormatWorkDirPath(path, sizeof path, kPayloadFiles[i].name)) {
            (void)DeleteFileA(path);
        }
    }
    (void)RemoveDirectoryA(g_workDir);
}
