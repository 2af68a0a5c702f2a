/*
 * Draws a line of progress on standard error and blanks it out when the work is over. Reached
 * holds the line back by time and notes its length in m_shownLength, by which the next drawing
 * pads and the destructor clears. Work that ends before the first drawing therefore writes
 * nothing.
 */
#include "image/progress.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "io/standard_output.h"

ProgressOutput TerminalProgress() {
    ProgressOutput output;
    output.terminal = isatty(STDERR_FILENO) == 1;
    output.nowMs = [] {
        struct timespec now = {};
        (void)clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000 +
               static_cast<uint64_t>(now.tv_nsec) / 1000000;
    };
    output.write = [](const std::string& text) { WriteStandardError(text); };
    return output;
}

Progress::Progress(const std::string& what, ProgressOutput output)
    : m_what(what), m_output(std::move(output)) {
    if (m_output.terminal) m_startMs = m_output.nowMs();
}

Progress::~Progress() {
    if (m_shownLength > 0) m_output.write("\r" + std::string(m_shownLength, ' ') + "\r");
}

void Progress::Reached(uint64_t done, uint64_t total) {
    if (!m_output.terminal) return;
    const uint64_t now = m_output.nowMs();
    // The differences are unsigned, so nowMs must not run backwards.
    if (now - m_startMs < kProgressDelayMs) return;
    if (m_shownLength > 0 && now - m_drawnMs < kProgressIntervalMs) return;
    m_drawnMs = now;
    char line[80];
    // An empty total counts as 100%, which also avoids dividing by zero. Megabytes are rounded up,
    // so 1 byte shows as 1 MB.
    snprintf(line, sizeof line, ": %3llu%% of %llu MB",
             static_cast<unsigned long long>(total == 0 ? 100 : done * 100 / total),
             static_cast<unsigned long long>((total + 999999) / 1000000));
    std::string text = "pack_image: " + m_what + line;
    // A shorter line than the one shown is padded so that nothing of that one remains.
    std::string padding(m_shownLength > text.size() ? m_shownLength - text.size() : 0, ' ');
    m_output.write("\r" + text + padding);
    m_shownLength = text.size();
}

bool ProgressSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) {
    if (!m_source->ReadAt(offset, buffer, length, error)) return false;
    // The read's end stands for the work done, which holds for reads in ascending order.
    m_progress->Reached(offset + length, m_source->Size());
    return true;
}
