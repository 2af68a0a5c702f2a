// Line-by-line reports that the Win32 test programs leave for the host harness. Each line is
// appended and the file closed again at once, so a harness reading while the program runs, or
// after it was killed, sees every line written so far.
#pragma once

// Appends one line, "key=value", to the file `path`, formatted printf-style from `format`.
// Returns 1 when the line was written, 0 when the file could not be opened.
int AppendReportLine(const char* path, const char* format, ...);

// Copies `text` into `out` (capacity `outSize`, at least 1) with line feeds, carriage returns
// and backslashes written as \n, \r and \\, so that every value stays on one report line.
// Returns `out`.
char* EscapeForReport(const char* text, char* out, unsigned outSize);
