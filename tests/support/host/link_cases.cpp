#include "support/host/link_cases.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "support/host/host_files.h"
#include "support/host/second_account.h"

void ExpectLinkRule(const LinkCase& c, WalkRule* rule) {
    std::string why;
    if (!CanActAsSecondAccount(&why)) GTEST_SKIP() << why;
    TempFolder temp;
    SharedFolders shared = MakeSharedFolders(temp.path());
    const std::string folder = temp / c.folder, link = folder + "/out";
    auto plant = [&] { return symlink(shared.victim.c_str(), link.c_str()) == 0; };
    ASSERT_TRUE(c.bySecondAccount ? AsSecondAccount(plant) : plant());
    // As the entry of a path, and as a folder on the way to another (a link in the middle).
    for (const std::string& path : {link, folder + "/out/more"}) {
        SCOPED_TRACE(path);
        WalkedPath walked;
        std::string error;
        bool followed = WalkPath(AT_FDCWD, "", path, rule, "cannot reach it", &walked, &error);
        if (*c.refusal == 0) {
            EXPECT_TRUE(followed || path != link) << error;
            continue;
        }
        std::string expected = link + " -> " + shared.victim + ": " + c.refusal;
        for (const char* word : {"UID", "FOLDER"}) {
            size_t at = expected.find(word);
            if (at != std::string::npos) {
                expected.replace(at, strlen(word),
                                 word[0] == 'U' ? std::to_string(SecondAccountUid()) : folder);
            }
        }
        EXPECT_FALSE(followed);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(error.substr(0, expected.size()), expected);
    }
}
