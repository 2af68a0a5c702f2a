// How the extraction's fault walk shows a message box in its reports.
#pragma once

#include <string>

// The line a message box is recorded as: caption | text | style, line feeds shown as \n.
std::string BoxLine(const std::string& caption, const std::string& text, unsigned style);
