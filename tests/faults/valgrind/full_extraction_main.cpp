// A whole run over the stand-in, built without sanitizers so that valgrind can watch it: the
// extraction of the package table (1,222,194 bytes, one read and one write call per byte),
// the installer's start and the watcher until it has removed the package files. Exits 0 when
// every step ended as it should; valgrind adds its own verdict on memory errors and leaks.
#include <stdio.h>

#include <string>

#include "../../../src/handoff/launch_installer.h"
#include "../../../src/handoff/watch_timer.h"
#include "../../../src/payload/extract_payload.h"
#include "../../../src/payload/payload_table.h"
#include "../../host/test_data.h"
#include "../../support/fake_win32.h"

namespace {

const char kModulePath[] = "C:\\Downloads\\package.exe";
const char kWorkDir[] = "C:\\WINDOWS\\qobrutmp";

int g_failures = 0;

void Expect(bool holds, const std::string& what) {
    if (holds) return;
    fprintf(stderr, "full extraction: %s\n", what.c_str());
    ++g_failures;
}

// The package files extracted from `inflated`, each its stretch of it, and the spool file gone.
void CheckExtractedFiles(const std::string& inflated) {
    size_t offset = 0;
    for (const PayloadEntry& row : kPayloadFiles) {  // ends after the last row
        std::string path = std::string(kWorkDir) + "\\" + row.name;
        std::string content = ReadHostFile(path);
        Expect(content == inflated.substr(offset, row.size),
               "expected " + path + " with its " + std::to_string(row.size) + " bytes, got " +
                   std::to_string(content.size()) + " bytes of other content");
        offset += row.size;
    }
    Expect(!HostFileExists("C:\\WINDOWS\\qobrutmpunz"), "expected the spool file deleted");
    Expect(g_fake.openStreams.empty(),
           "expected no stream left open, got " + std::to_string(g_fake.openStreams.size()));
}

}  // namespace

int main() {
    FakeReset();
    uint32_t total = 0;
    for (const PayloadEntry& row : kPayloadFiles) total += row.size;
    const std::string inflated = PatternBytes(total, 0xF11E);
    WriteHostFile(kModulePath, std::string(81920, '\0') + ZlibStream(inflated));

    int extracted = ExtractPayload();
    Expect(extracted == 1, "expected ExtractPayload to return 1, got " + std::to_string(extracted));
    Expect(g_fake.boxes.empty(), "expected no box, got " + std::to_string(g_fake.boxes.size()));
    CheckExtractedFiles(inflated);

    // The hand-off: the installer takes its lock before the first tick and lets go before the
    // second; no window of it is left by then.
    int launched = LaunchInstaller();
    Expect(launched == 1, "expected LaunchInstaller to return 1, got " + std::to_string(launched));
    bool locked = true;
    g_fake.onCreateFile = [&locked](const std::string&) {
        return locked ? INVALID_HANDLE_VALUE
                      : reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x10C));
    };
    OnWatchTimer();
    locked = false;
    OnWatchTimer();
    Expect(g_fake.quitCodes.size() == 1 && g_fake.quitCodes[0] == 0,
           "expected one quit message with 0, got " + std::to_string(g_fake.quitCodes.size()));
    Expect(!HostFileExists(kWorkDir), "expected the work directory removed");

    FakeCleanUp();
    g_fake = FakeSystem();
    if (g_failures == 0)
        printf("full extraction: %u bytes in 15 files, handed off, removed\n", total);
    return g_failures == 0 ? 0 : 1;
}
