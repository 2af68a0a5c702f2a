#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fake_win32.h"

FakeSystem g_fake;

namespace {

// Works depth first, because rmdir takes only an empty folder. lstat makes a link count as itself,
// so it is unlinked and its target stays.
void RemoveTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {  // ends after the last entry
                std::string name = entry->d_name;
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        chmod(path.c_str(), 0700);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string TestRootName() {
    const char* base = getenv("TMPDIR");
    std::string root = std::string(base != nullptr ? base : "/tmp") + "/launcher-host-test-" +
                       std::to_string(getpid());
    // Outside a running test there is no suffix. Suite A/B with test c/0 adds "-A_B_c_0", so the
    // slashes of parameterised names create no subfolders.
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        root += "-" + name;
    }
    return root;
}

}  // namespace

// The windows and old root go first, since the assignment drops the pointers and the path. The new
// root is also removed before mkdir, in case an earlier process with the same id left one.
void FakeReset() {
    for (FakeWindow* window : g_fake.windows) delete window;
    if (!g_fake.root.empty()) RemoveTree(g_fake.root);
    g_fake = FakeSystem();
    g_fake.root = TestRootName();
    RemoveTree(g_fake.root);
    mkdir(g_fake.root.c_str(), 0700);
    g_fake.failAtAny = 0;
    g_fake.anyCount = 0;
    g_fake.fwriteCalls = 0;
    g_fake.modulePath = "C:\\Downloads\\package.exe";
    g_fake.windowsDir = "C:\\WINDOWS";
    g_fake.diskQueryResult = TRUE;
    // 8 * 512 * 1048576 is 4294967296 bytes, one more than 32 bits can hold.
    g_fake.sectorsPerCluster = 8;
    g_fake.bytesPerSector = 512;
    g_fake.freeClusters = 1048576;  // 4 GiB free
    g_fake.totalClusters = 2097152;
    g_fake.createProcessResult = TRUE;
    g_fake.registerResult = 0xC001;
    g_fake.createWindowFails = false;
    g_fake.createDialogFails = false;
    g_fake.setTimerResult = 1;
    MakeHostDir("C:\\WINDOWS");
}

// Emptying the list and the root lets a second call, or a later reset, find nothing left to free.
void FakeCleanUp() {
    for (FakeWindow* window : g_fake.windows) delete window;
    g_fake.windows.clear();
    if (!g_fake.root.empty()) RemoveTree(g_fake.root);
    g_fake.root.clear();
}

// Only the drive letter is upper-cased: c:\Temp\x becomes ROOT/C/Temp/x, and a bare x becomes
// ROOT/C/x.
std::string HostPath(const std::string& windowsPath) {
    std::string rest = windowsPath;
    std::string drive = "C";
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = std::string(1, static_cast<char>(toupper(static_cast<unsigned char>(rest[0]))));
        rest = rest.substr(2);
    }
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    if (rest.empty() || rest[0] != '/') rest = "/" + rest;
    return g_fake.root + "/" + drive + rest;
}

bool FakeShouldFail(const char* name) {
    int any = ++g_fake.anyCount;
    if (g_fake.traceCalls) g_fake.callTrace.push_back(name);
    if (g_fake.failAt.empty() && g_fake.failAtAny == 0) return false;  // the usual, fast path
    // Counts per name start when a plan is set, while anyCount runs from the reset. The match is
    // exact, so with failAt["fopen"] = 2 the second call fails and the third succeeds.
    int nth = ++g_fake.callCount[name];
    auto planned = g_fake.failAt.find(name);
    bool fails = (planned != g_fake.failAt.end() && planned->second == nth) ||
                 (g_fake.failAtAny != 0 && g_fake.failAtAny == any);
    if (fails) FakeRecord(std::string("FAULT ") + name);
    return fails;
}

void FakeRecord(const std::string& line) {
    g_fake.calls.push_back(line);
}

int FakeCallsStartingWith(const std::string& prefix) {
    int count = 0;
    for (const std::string& call : g_fake.calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) ++count;
    }
    return count;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string ReadHostFile(const std::string& windowsPath) {
    std::ifstream in(HostPath(windowsPath), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool HostFileExists(const std::string& windowsPath) {
    struct stat info;
    return stat(HostPath(windowsPath).c_str(), &info) == 0;
}

void WriteHostFile(const std::string& windowsPath, const std::string& content) {
    std::string path = HostPath(windowsPath);
    // Starts past the root's own slash: for ROOT/C/A/b it makes ROOT/C, then ROOT/C/A. Folders
    // already there make mkdir fail harmlessly.
    for (size_t slash = path.find('/', g_fake.root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {  // ends after the last parent folder
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
    std::ofstream(path, std::ios::binary) << content;
}

void MakeHostDir(const std::string& windowsPath) {
    // The added slash makes the loop reach the last folder too.
    std::string path = HostPath(windowsPath) + "/";
    for (size_t slash = path.find('/', g_fake.root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {  // ends after the folder itself
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
}
