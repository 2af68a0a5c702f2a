// The rule for the links of a package's folder (a release folder, a package folder): a link there
// is followed only when it belongs to the running user or to root, since any other account could
// point it at a file that only the running user can read, and the package would carry that file's
// bytes. The rules of shared folders hold there too.
#pragma once

#include <string>

#include "io/path_walk.h"
#include "io/shared_folders.h"

class PackageLinkRule : public SharedFolderRule {
  public:
    // Refuses as the rules of shared folders do, and then a link of another account than the
    // running user or root: "a link of user N (NAME): a package follows only links of the running
    // user (user M (NAME)) or of root".
    std::string Follow(const MetLink& link) override;
};
