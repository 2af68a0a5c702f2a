// What one run of the extraction ended with, and the comparison of two such endings.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/win32_fake/disk_snapshot.h"

struct ExtractionOutcome {
    int result;                         // the exit code the extraction returned
    std::vector<std::string> boxes;     // one line per message box: caption | text | style
    DiskImage disk;                     // the fake's drives once the open streams closed
    std::set<std::string> openStreams;  // Windows paths of the streams left open
};

// The line a message box is recorded as.
std::string BoxLine(const std::string& caption, const std::string& text, unsigned style);

// The boxes shown, the open streams and the disk of the run that returned `result`. Closes the
// streams it found open first, as the end of the process would, writing out what they buffer.
ExtractionOutcome CollectOutcome(int result);

// One line per difference ("result: expected 1, got 0"); empty when the two agree.
std::string DescribeOutcomeDifferences(const ExtractionOutcome& expected,
                                       const ExtractionOutcome& actual);
