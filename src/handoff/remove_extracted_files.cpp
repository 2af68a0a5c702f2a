#include "remove_extracted_files.h"

#include "../payload/bounded_format.h"
#include "../payload/payload_table.h"
#include "../payload/work_dir.h"
#include "../platform/win32.h"

void RemoveExtractedFiles() {
    for (int i = 0; i < kPayloadFileCount; ++i) {
        char path[kPathBufferSize];
        // A cut path would name some other file; the extraction wrote none that long.
        if (BoundedFormat(path, sizeof path, "%s\\%s", g_workDir, kPayloadFiles[i].name)) {
            (void)DeleteFileA(path);
        }
    }
    (void)RemoveDirectoryA(g_workDir);
}
