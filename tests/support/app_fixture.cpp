/*
 * Sets up and inspects one host test: it resets the fake system and the program's globals, puts
 * package data on the fake disk and filters the fake's call record. The package files and the
 * package image draw their bytes from the same generator, so a test can compare what was extracted
 * with freshly generated content. The window and record helpers work on the shared g_fake state,
 * which SetUp resets before each test.
 */
#include "support/app_fixture.h"

#include <string.h>
#include <zlib.h>

#include "app/win_main.h"
#include "app/main_window.h"
#include "handoff/watcher.h"
#include "payload/payload_table.h"
#include "payload/work_dir.h"

const char kTestWorkDir[] = "C:\\WINDOWS\\qobrutmp";

void AppTest::SetUp() {
    FakeReset();
    g_hInstance = NULL;
    g_hPrepDialog = NULL;
    g_mainWindowDestroyed = false;
    g_installerLockSeen = false;
    memset(g_workDir, 0, sizeof g_workDir);
}

void AppTest::TearDown() {
    // Streams that a test left open are closed first, while the files behind them still exist.
    FakeCloseOpenStreams();
    FakeCleanUp();
}

std::string PackageFileContent(int row) {
    std::string bytes(kPayloadFiles[row].size, '\0');
    uint32_t state = 0x2545F491u + static_cast<uint32_t>(row) * 977u;
    for (size_t i = 0; i < bytes.size(); ++i) {  // ends after the file's last byte
        // Unsigned arithmetic wraps at 32 bits, so the sequence repeats exactly on every run. The
        // top three bits give 0 to 7: 0 to 4 pick the letter, 5 to 7 pick a byte of the state.
        state = state * 1103515245u + 12345u;
        // Runs of the row's letter broken by pseudo-random bytes: compresses, yet differs per row.
        bytes[i] =
            (state >> 29) < 5 ? static_cast<char>('A' + row) : static_cast<char>(state >> 16);
    }
    return bytes;
}

void WritePackageFiles() {
    for (int row = 0; row < kPayloadFileCount; ++row) {  // ends after the last row
        WriteHostFile(WorkFile(kPayloadFiles[row].name), PackageFileContent(row));
    }
}

void WritePackageImage() {
    std::string inflated;
    for (int row = 0; row < kPayloadFileCount; ++row) inflated += PackageFileContent(row);
    // Goes in as the buffer's capacity and comes back as the stream's real size, to which the
    // payload is then cut.
    uLongf length = compressBound(static_cast<uLong>(inflated.size()));
    std::string payload(length, '\0');
    int result = compress(reinterpret_cast<Bytef*>(&payload[0]), &length,
                          reinterpret_cast<const Bytef*>(inflated.data()),
                          static_cast<uLong>(inflated.size()));
    ASSERT_EQ(Z_OK, result) << "expected compress to give Z_OK, got " << result;
    payload.resize(length);
    std::string program = "MZ";
    // Zeros fill the gap up to the payload: with an offset of 81920, 81918 of them follow "MZ".
    program.resize(kPayloadOffset, '\0');
    WriteHostFile(g_fake.modulePath, program + payload);
}

HWND AddMainWindow() {
    FakeWindow* window =
        new FakeWindow{"MyWin", "DIZ", 0x06CF0000, NULL, MainWndProc, nullptr, false, false};
    g_fake.windows.push_back(window);
    return reinterpret_cast<HWND>(window);
}

std::string WorkFile(const std::string& name) {
    return std::string(kTestWorkDir) + "\\" + name;
}

std::vector<std::string> CallsStartingWith(const std::vector<std::string>& prefixes) {
    std::vector<std::string> kept;
    for (const std::string& call : g_fake.calls) {
        for (const std::string& prefix : prefixes) {
            if (call.compare(0, prefix.size(), prefix) == 0) {
                kept.push_back(call);
                // One match is enough; going on would list a call twice when two prefixes fit it.
                break;
            }
        }
    }
    return kept;
}

std::vector<std::string> CallsFrom(size_t from) {
    // A position at or past the end gives an empty list; begin() + from must not pass end(). With
    // five calls, 3 gives the last two.
    if (from >= g_fake.calls.size()) return {};
    return std::vector<std::string>(g_fake.calls.begin() + from, g_fake.calls.end());
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n    " + line;
    return text.empty() ? "\n    (none)" : text;
}
