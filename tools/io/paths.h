// Paths as the tool splits and joins them: '/'-separated, as the user wrote them.
#pragma once

#include <string>
#include <vector>

// Returns the folder that holds `path`: the part before its last slash, "/" for a path directly
// under the root, "." for a bare name.
std::string FolderOf(const std::string& path);

// Joins a folder and a file name with one slash.
std::string JoinPath(const std::string& folder, const std::string& name);

// Lists the names in `folder` other than "." and "..", in byte order, so that what is reported
// about a folder does not depend on the order the file system lists it in. Returns false with
// errno set when the folder cannot be opened.
bool ListFolderNames(const std::string& folder, std::vector<std::string>* names);
