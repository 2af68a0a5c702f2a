// The tool's standard streams: every text it prints goes through here, so that the first write
// error on standard output is kept until the end of the run, when it is told.
#pragma once

#include <string>

#include "io/file_info.h"

// Opens something on each standard descriptor that is closed, so that no file the tool opens
// becomes its standard output; writes to it fail, as they would to the closed one.
void HoldClosedStandardDescriptors();

// Writes `text` to standard output, keeping the reason of the first failure: a text longer than
// the stream's buffer is written out while it is printed, and by the final flush the reason
// would be gone.
void WriteStandardOutput(const std::string& text);

// Writes `text` to standard error; a failure there has nowhere to be told.
void WriteStandardError(const std::string& text);

// Flushes and closes standard output. Returns true when everything written to it arrived;
// otherwise false with *reason set to the errno of the first failure, or 0 when none is known.
bool CloseStandardOutput(int* reason);

// Returns true and sets *identity when standard output is a regular file.
bool IdentifyStandardOutput(FileIdentity* identity);
