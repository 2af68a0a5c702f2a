// The work directory the package files are extracted into, shared by extraction and hand-off.
#pragma once

// Capacity of g_workDir and of every path and message buffer.
const unsigned kPathBufferSize = 1040;

// The Windows directory, one backslash unless it already ends in one, and "qobrutmp". Written
// once by the extraction; read by the hand-off for the rest of the run.
extern char g_workDir[kPathBufferSize];
