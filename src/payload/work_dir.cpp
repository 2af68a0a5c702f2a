#include "payload/work_dir.h"

#include "payload/bounded_format.h"

char g_workDir[kPathBufferSize];

int FormatWorkDirPath(char* buffer, size_t capacity, const char* name) {
    return BoundedFormat(buffer, capacity, "%s\\%s", g_workDir, name);
}
