// Paths as the tool splits and joins them: '/'-separated, as the user wrote them.
#pragma once

#include <string>

// Returns the folder that holds `path`: the part before its last slash, "/" for a path directly
// under the root, "." for a bare name.
std::string FolderOf(const std::string& path);

// Joins a folder and a file name with one slash.
std::string JoinPath(const std::string& folder, const std::string& name);
