// How far a long piece of work has come, shown on standard error when that is a terminal and the
// work has taken more than a second; a log or a pipe gets nothing.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "io/file_source.h"

// Where progress goes and the clock it goes by: the terminal and the monotonic clock, or a
// test's own.
struct ProgressOutput {
    bool terminal = false;                          // whether anything is shown at all
    std::function<uint64_t()> nowMs;                // milliseconds of a monotonic clock
    std::function<void(const std::string&)> write;  // writes text as it is
};

// Standard error, shown on only when it is a terminal, and CLOCK_MONOTONIC.
ProgressOutput TerminalProgress();

const uint64_t kProgressDelayMs = 1000;    // nothing is shown before the work has taken this long
const uint64_t kProgressIntervalMs = 200;  // then the line is drawn again at most this often

// The progress of one piece of work, named `what` ("verify image.exe"), on one line that is
// drawn over and over ("pack_image: verify image.exe: 45% of 711 MB") and cleared at the end.
class Progress {
  public:
    Progress(const std::string& what, ProgressOutput output);
    // Clears the line, when one was shown.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Takes note that `done` of `total` bytes are done; draws the line when the work has taken
    // kProgressDelayMs and the line was not drawn in the last kProgressIntervalMs.
    void Reached(uint64_t done, uint64_t total);

  private:
    std::string m_what;
    ProgressOutput m_output;
    uint64_t m_startMs = 0;
    uint64_t m_drawnMs = 0;
    size_t m_shownLength = 0;  // of the line on the terminal, 0 when none is shown
};

// Bytes read through a Progress: each read's end is the work done of the source's size.
class ProgressSource : public ByteSource {
  public:
    ProgressSource(ByteSource* source, Progress* progress)
        : m_source(source), m_progress(progress) {}
    uint64_t Size() const override {
        return m_source->Size();
    }
    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) override;

  private:
    ByteSource* m_source;
    Progress* m_progress;
};
