// Paths as the tool joins them: '/'-separated, as the user wrote them.
#pragma once

#include <string>

// Joins a folder and a file name with one slash.
std::string JoinPath(const std::string& folder, const std::string& name);
