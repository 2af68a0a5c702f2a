#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fake_win32.h"
#include "support/expected/expected_layout.h"
#include "support/host/host_files.h"

FakeSystem g_fake;

namespace {

// Every handle FakeHandle gave out is its index here, plus one; kept across tests, so a handle
// always stands for the same thing.
std::vector<std::string> g_handleNames;

// lstat does not follow symbolic links, so a link is removed itself and its target stays. A path
// that does not exist is no error, which lets FakeReset call this before the root was made.
void RemoveTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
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

// The process id keeps test programs that run at the same time apart. Other characters become
// underscores because a slash, as in parameterised test names, would ask for nested folders, and
// FakeReset makes just one: "Paths/Walk.Run/0" adds "-Paths_Walk_Run_0".
std::string TestRootName() {
    std::string root = TemporaryBase() + "/launcher-host-test-" + std::to_string(getpid());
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

void FakeReset() {
    for (FakeWindow* window : g_fake.windows) delete window;
    FakeCloseOpenStreams();
    if (!g_fake.root.empty()) RemoveTree(g_fake.root);
    g_fake = FakeSystem();
    g_fake.root = TestRootName();
    RemoveTree(g_fake.root);
    (void)mkdir(g_fake.root.c_str(), 0700);
    g_fake.failAtAny = 0;
    g_fake.keepDeletedFiles = false;
    g_fake.failFromNth = 0;
    g_fake.kindCount = 0;
    g_fake.failFromError = 0;
    g_fake.anyCount = 0;
    g_fake.traceCalls = false;
    g_fake.lastError = 0;
    g_fake.fwriteCalls = 0;
    g_fake.tickCount = 0;
    g_fake.jobActiveProcesses = 0;
    g_fake.timerTicks = 0;
    g_fake.modulePath = kTestModulePath;
    g_fake.windowsDir = kTestWindowsDir;
    g_fake.sectorsPerCluster = 8;
    g_fake.bytesPerSector = 512;
    g_fake.freeClusters = 1048576;  // 4 GiB free
    g_fake.totalClusters = 2097152;
    MakeHostDir(kTestWindowsDir);
}

void FakeCleanUp() {
    FakeCloseOpenStreams();
    for (FakeWindow* window : g_fake.windows) delete window;
    // Emptied, like root below, so that the next FakeReset does not delete the windows a second
    // time.
    g_fake.windows.clear();
    if (!g_fake.root.empty()) RemoveTree(g_fake.root);
    g_fake.root.clear();
}

// A second plan for the same function replaces the first. The call counts are not restarted, so
// nth counts from the first call made while some plan was set.
void FakeFail(const std::string& function, int nth, DWORD error) {
    g_fake.failures[function] = FakeFailure{nth, error};
}

std::string HostPath(const std::string& windowsPath) {
    return HostPathUnder(g_fake.root, windowsPath);
}

// "c:\A\b" gives root/C/A/b. Without a drive letter the path lies on C, and a relative path is
// taken from the top of its drive: "x.txt" gives root/C/x.txt.
std::string HostPathUnder(const std::string& root, const std::string& windowsPath) {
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
    return root + "/" + drive + rest;
}

void FakeFailFrom(const std::set<std::string>& kind, int nth, DWORD error) {
    g_fake.failFromKind = kind;
    g_fake.failFromNth = nth;
    g_fake.kindCount = 0;
    g_fake.failFromError = error;
}

bool FakeShouldFail(const char* name) {
    int any = ++g_fake.anyCount;
    if (g_fake.traceCalls) g_fake.callTrace.push_back(name);
    if (g_fake.failures.empty() && g_fake.failAtAny == 0 && g_fake.failFromNth == 0) {
        return false;  // the usual, fast path
    }
    if (g_fake.failFromNth != 0 && g_fake.failFromKind.count(name) != 0 &&
        ++g_fake.kindCount >= g_fake.failFromNth) {
        FakeRecord(std::string("FAULT ") + name);
        g_fake.lastError = g_fake.failFromError;
        return true;
    }
    int nth = ++g_fake.callCount[name];
    auto planned = g_fake.failures.find(name);
    bool byName = planned != g_fake.failures.end() &&
                  (planned->second.nth == kEveryCall || planned->second.nth == nth);
    if (!byName && g_fake.failAtAny != any) return false;
    FakeRecord(std::string("FAULT ") + name);
    g_fake.lastError = byName ? planned->second.error : 0;
    return true;
}

// The same text gives the same handle again. Index plus one keeps the first handle from being
// NULL.
HANDLE FakeHandle(const std::string& what) {
    for (size_t i = 0; i < g_handleNames.size(); ++i) {
        if (g_handleNames[i] == what) return reinterpret_cast<HANDLE>(i + 1);
    }
    g_handleNames.push_back(what);
    return reinterpret_cast<HANDLE>(g_handleNames.size());
}

std::string FakeHandleName(HANDLE handle) {
    // NULL wraps round to the largest index and INVALID_HANDLE_VALUE to the one below it, so both
    // fall outside the list.
    size_t index = reinterpret_cast<uintptr_t>(handle) - 1;
    return index < g_handleNames.size() ? g_handleNames[index] : "unknown handle";
}

void FakeRecord(const std::string& line) {
    g_fake.calls.push_back(line);
}

int FakeCallsStartingWith(const std::string& prefix) {
    return static_cast<int>(FakeCallsMatching({prefix}).size());
}

std::vector<std::string> FakeCallsMatching(const std::vector<std::string>& prefixes) {
    std::vector<std::string> kept;
    for (const std::string& call : g_fake.calls) {
        for (const std::string& prefix : prefixes) {
            if (call.compare(0, prefix.size(), prefix) == 0) {
                kept.push_back(call);
                // A line that fits several prefixes is kept once.
                break;
            }
        }
    }
    return kept;
}

// A missing file reads as empty text, just like an empty one; HostFileExists tells them apart.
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
    // The search starts behind the root's own slash, so the first folder made is the drive's. A
    // folder that exists already makes mkdir fail, which does no harm here.
    for (size_t slash = path.find('/', g_fake.root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {  // ends after the last parent folder
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
    std::ofstream(path, std::ios::binary) << content;
}

void MakeHostDir(const std::string& windowsPath) {
    std::string path = HostPath(windowsPath) + "/";
    for (size_t slash = path.find('/', g_fake.root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {  // ends after the folder itself
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

// The bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
std::wstring WideFromUtf8(const std::string& text) {
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The length of the sequence and the bits its first byte holds.
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        uint32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool whole = length != 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            whole = (next >> 6) == 0x2;
            code = (code << 6) | (next & 0x3F);
        }
        wide += whole ? static_cast<wchar_t>(code) : static_cast<wchar_t>(0xFFFD);
        // After a broken sequence just one byte is skipped, so the text behind it survives: C3
        // followed by "A" gives U+FFFD and then "A".
        i += whole ? length : 1;
    }
    return wide;
}

// The text must not be null and ends at its first zero. 0x20AC lies below 0x10000 and gives the
// three bytes E2 82 AC.
std::string Utf8FromWide(const wchar_t* text) {
    std::string utf8;
    for (; *text != L'\0'; ++text) {
        uint32_t code = static_cast<uint32_t>(*text);
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (code >> 18));
            utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

void SetHostReadOnly(const std::string& windowsPath, bool readOnly) {
    (void)chmod(HostPath(windowsPath).c_str(), readOnly ? 0444 : 0644);
}

bool HostFileReadOnly(const std::string& windowsPath) {
    struct stat info;
    return stat(HostPath(windowsPath).c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}
