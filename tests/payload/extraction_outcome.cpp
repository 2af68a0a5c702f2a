#include "extraction_outcome.h"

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

}  // namespace

std::string BoxLine(const std::string& caption, const std::string& text, unsigned style) {
    return Visible(caption) + " | " + Visible(text) + " | " + std::to_string(style);
}
