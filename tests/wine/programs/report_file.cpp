/*
 * Formats each line straight into a file opened for appending; values that may hold line breaks go
 * through EscapeForReport first, into a buffer the caller owns.
 */
#include "report_file.h"

#include <stdarg.h>
#include <stdio.h>

int AppendReportLine(const char* path, const char* format, ...) {
    FILE* file = fopen(path, "ab");
    if (file == NULL) return 0;
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
    fputc('\n', file);
    fclose(file);
    return 1;
}

char* EscapeForReport(const char* text, char* out, unsigned outSize) {
    unsigned used = 0;
    // Ends at the text's terminator or when the next escape would not fit with the terminator.
    for (const char* p = text; *p != '\0'; ++p) {
        char escaped = *p == '\n' ? 'n' : *p == '\r' ? 'r' : *p == '\\' ? '\\' : 0;
        unsigned need = escaped ? 2 : 1;
        // Counting the terminator keeps an escape whole: with outSize 4, "ab" and a line feed need
        // 2 + 2 + 1, so only "ab" is kept.
        if (used + need + 1 > outSize) break;
        if (escaped) {
            out[used++] = '\\';
            out[used++] = escaped;
        } else {
            out[used++] = *p;
        }
    }
    out[used] = '\0';
    return out;
}
