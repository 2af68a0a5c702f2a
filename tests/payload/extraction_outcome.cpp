/*
 * Turns the end of one faked run into a record and reports where two records differ.
 * CollectOutcome reads the shared g_fake state, so it has to run before that state is reset, and
 * it changes the state by closing the streams still open. Expected and recorded boxes both go
 * through BoxLine, so they compare as plain strings.
 */
#include "extraction_outcome.h"

#include "support/win32_fake/fake_win32.h"

namespace {

// Shows line feeds as \n, so that every box stays on one line of a report.
std::string Visible(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n') {
            shown += "\\n";
        } else {
            shown += c;
        }
    }
    return shown;
}

// Items a and b give "[a; b]", an empty container "[]"; a length above 1 means something already
// follows the bracket.
template <typename Container>
std::string Listed(const Container& items) {
    std::string listed = "[";
    for (const std::string& item : items) {
        listed += (listed.size() > 1 ? "; " : "") + item;
    }
    return listed + "]";
}

}  // namespace

std::string BoxLine(const std::string& caption, const std::string& text, unsigned style) {
    return Visible(caption) + " | " + Visible(text) + " | " + std::to_string(style);
}

ExtractionOutcome CollectOutcome(int result) {
    ExtractionOutcome outcome;
    outcome.result = result;
    for (const FakeMessageBox& box : g_fake.boxes) {
        // A line from BoxLine alone lacks this suffix, so an unexpected owner window shows up as a
        // difference.
        std::string owner = box.owner == NULL ? "" : " (with an owner window)";
        outcome.boxes.push_back(BoxLine(box.caption, box.text, box.style) + owner);
    }
    // The names are taken before the streams are closed below, so they tell what the run itself
    // left open.
    for (const auto& open : g_fake.openStreams) outcome.openStreams.insert(open.second);
    // As the process's exit would: buffered bytes reach the disk when the streams close.
    FakeCloseOpenStreams();
    outcome.disk = SnapshotDisk();
    return outcome;
}

std::string DescribeOutcomeDifferences(const ExtractionOutcome& expected,
                                       const ExtractionOutcome& actual) {
    std::string report;
    if (expected.result != actual.result) {
        report += "  result: expected " + std::to_string(expected.result) + ", got " +
                  std::to_string(actual.result) + "\n";
    }
    if (expected.boxes != actual.boxes) {
        report +=
            "  boxes: expected " + Listed(expected.boxes) + ", got " + Listed(actual.boxes) + "\n";
    }
    report += DescribeDiskDifferences(expected.disk, actual.disk);
    if (expected.openStreams != actual.openStreams) {
        report += "  open streams: expected " + Listed(expected.openStreams) + ", got " +
                  Listed(actual.openStreams) + "\n";
    }
    return report;
}
