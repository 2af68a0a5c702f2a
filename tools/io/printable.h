// Text from outside (file names, paths, arguments) made safe to show on a terminal.
#pragma once

#include <string>

// `text` with every byte that is not printable written as "\xHH": the control characters
// (newline and escape among them), DEL, the C1 controls and bytes that are not part of valid
// UTF-8. Printable ASCII and valid UTF-8 of printable characters stay as they are, so "café"
// shows as itself.
std::string Printable(const std::string& text);
