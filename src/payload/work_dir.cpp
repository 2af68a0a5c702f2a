#include "payload/work_dir.h"

#include <string.h>

#include "payload/bounded_format.h"
#include "payload/payload_table.h"

char g_workDir[kPathBufferSize];

int FormatWorkDirPath(char* buffer, size_t capacity, const char* name) {
    return BoundedFormat(buffer, capacity, "%s\\%s", g_workDir, name);
}

int CompleteWorkDirPath(char* path, unsigned windowsDirLength) {
    if (windowsDirLength == 0) path[0] = '\0';  // the query failed: start from nothing
    if (windowsDirLength >= kPathBufferSize) {  // the directory did not fit: nothing was written
        path[0] = '\0';
        return 0;
    }
    size_t length = strlen(path);
    const char* separator = (length == 0 || path[length - 1] != '\\') ? "\\" : "";
    return BoundedFormat(path + length, kPathBufferSize - length, "%s%s", separator,
                         PAYLOAD_WORK_DIR_NAME);
}
