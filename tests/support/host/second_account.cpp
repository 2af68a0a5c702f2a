/*
 * Lets a test running as root set up folders with exact owners and modes, then act on them as an
 * unprivileged user. The uid is chosen once and serves as the group number too, both for the
 * folders' ownership and for the child that takes on the account. The switch happens in a forked
 * child, so the test process itself stays root.
 */
#include "support/host/second_account.h"

#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/host/host_files.h"

namespace {

// A path that already exists is accepted and given the same owner and mode. chmod is needed after
// mkdir because the umask can take bits away from the mode asked for.
void MustMake(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
    if ((mkdir(path.c_str(), mode) != 0 && !FileExists(path)) ||
        chown(path.c_str(), owner, group) != 0 || chmod(path.c_str(), mode) != 0) {
        perror(path.c_str());
        abort();
    }
}

}  // namespace

bool CanActAsSecondAccount(std::string* why) {
    if (geteuid() == 0) return true;
    *why = "acting as a second account needs root (setresuid), and this runs as uid " +
           std::to_string(geteuid());
    return false;
}

uid_t SecondAccountUid() {
    static uid_t uid = [] {
        uid_t candidate = 65533;
        // The number must be free both as a user and as a group, since it is used for both.
        while (candidate > 1000 &&
               (getpwuid(candidate) != nullptr || getgrgid(candidate) != nullptr))
            --candidate;
        return candidate;
    }();
    return uid;
}

SharedFolders MakeSharedFolders(const std::string& root) {
    SharedFolders folders;
    folders.root = root;
    folders.sticky = root + "/sticky";
    folders.theirs = root + "/theirs";
    folders.open = root + "/open";
    folders.team = root + "/team";
    folders.home = root + "/home";
    folders.victim = root + "/victim";
    folders.secret = folders.victim + "/secret";
    if (chmod(root.c_str(), 0755) != 0) abort();  // the second account passes through it
    const uid_t second = SecondAccountUid();
    MustMake(folders.sticky, 01777, 0, 0);
    MustMake(folders.theirs, 01777, second, second);
    MustMake(folders.open, 0777, 0, 0);
    MustMake(folders.team, 0775, 0, second);
    MustMake(folders.home, 0755, second, second);
    MustMake(folders.victim, 0700, 0, 0);
    MustMake(folders.victim + "/.ssh", 0700, 0, 0);
    WriteFileBytes(folders.secret, Bytes("root's secret\n"));
    if (chmod(folders.secret.c_str(), 0600) != 0) abort();
    return folders;
}

bool AsSecondAccount(const std::function<bool()>& work) {
    pid_t child = fork();
    if (child == 0) {
        uid_t uid = SecondAccountUid();
        // The order matters: once the uid is no longer root, the process may not change its
        // groups.
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0) {
            _exit(2);
        }
        umask(0);  // what it makes has the mode it asks for
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be written twice.
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that was killed by a signal counts as failed, like exit codes 1 and 2.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
