// The progress line of pack, verify and unpack, by the clock it is given: nothing before the
// work has taken a second or when standard error is no terminal, then a line drawn over at most
// every 200 ms, cleared at the end; and a source read through it reports how far the reads got.
#include "image/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A clock the test sets, and what the progress wrote.
struct Terminal {
    uint64_t nowMs = 5000;
    std::string written;
    bool terminal = true;

    ProgressOutput Output() {
        ProgressOutput output;
        output.terminal = terminal;
        output.nowMs = [this] { return nowMs; };
        output.write = [this](const std::string& text) { written += text; };
        return output;
    }
};

struct Step {
    uint64_t afterMs;  // since the work started
    uint64_t done;     // of 200 MB
};

const std::string kLine50 = "\rpack_image: verify image.exe:  50% of 200 MB";
const std::string kLine75 = "\rpack_image: verify image.exe:  75% of 200 MB";
const std::string kCleared = "\r" + std::string(kLine50.size() - 1, ' ') + "\r";

struct ProgressCase {
    const char* name;
    bool terminal;
    std::vector<Step> steps;
    std::string expected;  // all that was written, the clearing at the end included
};

const ProgressCase kCases[] = {
    {"NotATerminal", false, {{1500, 100000000}, {3000, 150000000}}, ""},
    {"DoneWithinASecond", true, {{0, 0}, {999, 150000000}}, ""},
    {"PastASecond", true, {{999, 50000000}, {1000, 100000000}}, kLine50 + kCleared},
    {"RedrawnAtMostEvery200Ms",
     true,
     {{1000, 100000000}, {1199, 120000000}, {1200, 150000000}},
     kLine50 + kLine75 + kCleared},
};

TEST(Progress, IsShownOnATerminalOnceTheWorkTakesASecond) {
    for (const ProgressCase& c : kCases) {
        Terminal terminal;
        terminal.terminal = c.terminal;
        {
            Progress progress("verify image.exe", terminal.Output());
            const uint64_t start = terminal.nowMs;
            for (const Step& step : c.steps) {
                terminal.nowMs = start + step.afterMs;
                progress.Reached(step.done, 200000000);
            }
        }
        EXPECT_EQ(terminal.written, c.expected) << c.name;
    }
}

TEST(Progress, ASourceReadThroughItReportsTheEndOfEachRead) {
    std::vector<uint8_t> bytes(4000000, 7);
    MemorySource memory(bytes.data(), bytes.size());
    Terminal terminal;
    std::string error;
    {
        Progress progress("unpack image.exe", terminal.Output());
        ProgressSource source(&memory, &progress);
        terminal.nowMs += 2000;
        uint8_t piece[1000];
        ASSERT_TRUE(source.ReadAt(2999000, piece, sizeof piece, &error)) << error;
        EXPECT_EQ(source.Size(), bytes.size());
    }
    const std::string line = "\rpack_image: unpack image.exe:  75% of 4 MB";
    EXPECT_EQ(terminal.written.substr(0, line.size()), line);
}

}  // namespace
