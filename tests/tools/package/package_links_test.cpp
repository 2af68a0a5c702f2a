// The links of a package's folder: only those of the running user or of root are followed, on
// top of the rules of shared folders.
#include "package/package_links.h"

#include <gtest/gtest.h>

#include "support/host/case_names.h"
#include "support/host/link_cases.h"

namespace {

const LinkCase kPackageLinks[] = {
    {"AnotherAccountsLinkInAPackage", "theirs", true,
     "a link of user UID: a package follows only links of the running user (user 0 (root)) or "
     "of root"},
    {"OwnLinkInAPackage", "open", false, ""},
    // The rules of shared folders come first.
    {"AnotherAccountsLinkInASharedFolder", "sticky", true,
     "a link of user UID in the shared folder FOLDER (sticky and writable by all, owned by user "
     "0 (root)): only links of the running user, of the folder's owner or of root are followed "
     "there"},
};

class PackageLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(PackageLinks, FollowsOrRefusesNamingTheLinkItsOwnerAndTheReason) {
    PackageLinkRule rule;
    ExpectLinkRule(GetParam(), &rule);
}

INSTANTIATE_NAMED_CASES(Links, PackageLinks, LinkCase, testing::ValuesIn(kPackageLinks));

}  // namespace
