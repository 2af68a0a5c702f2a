/*
 * Joins paths purely as text.
 */
#include "io/paths.h"

std::string JoinPath(const std::string& folder, const std::string& name) {
    // After an empty folder, a slash would mean the root.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}
