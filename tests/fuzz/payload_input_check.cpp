#include "payload_input_check.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <set>
#include <vector>

#include "payload/extract_payload.h"
#include "payload/stream_inflater.h"
#include "payload/work_dir.h"
#include "support/expected/expected_exit_codes.h"
#include "support/expected/expected_layout.h"
#include "support/expected/expected_texts.h"
#include "support/host/host_files.h"
#include "support/win32_fake/fake_win32.h"

namespace {

// What zlib makes of the whole input at once, in the stream inflater's terms: its result
// (Z_OK once the stream ended, Z_BUF_ERROR when the input ran out first, otherwise zlib's
// code) and every byte it could inflate.
struct PlainInflation {
    int result;
    std::string bytes;
};

PlainInflation InflateAtOnce(const uint8_t* data, size_t size) {
    WholeInflation whole = InflateWhole(data, size);
    return {whole.code == Z_STREAM_END ? Z_OK : whole.code, whole.bytes};
}

// Reads the file behind a Windows path into *content. Returns false when there is none. Plain
// reads, since this runs for every file of every input.
bool ReadHost(const std::string& windowsPath, std::string* content) {
    int fd = open(HostPath(windowsPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char piece[1 << 16];
    for (ssize_t count; (count = read(fd, piece, sizeof piece)) > 0;) content->append(piece, count);
    (void)close(fd);
    return true;
}

// "expected 12 bytes, got 10 bytes, the first difference at byte 3"; empty when equal.
std::string CompareBytes(const std::string& expected, const std::string& actual) {
    if (expected == actual) return "";
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    return "expected " + std::to_string(expected.size()) + " bytes, got " +
           std::to_string(actual.size()) + " bytes, the first difference at byte " +
           std::to_string(at);
}

// A stream over a file in memory: no disk work, and a file length the inflater can ask for.
FILE* MemoryFile() {
    return fdopen(memfd_create("payload-check", MFD_CLOEXEC), "w+b");
}

std::string CheckInflate(const uint8_t* data, size_t size, const PlainInflation& plain) {
    std::string problems;
    FILE* source = MemoryFile();
    FILE* destination = MemoryFile();
    // The payload at its offset behind a hole, which reads as the zeros before it.
    fseek(source, kExpectedPayloadOffset, SEEK_SET);
    fwrite(data, 1, size, source);
    fseek(source, kExpectedPayloadOffset, SEEK_SET);
    StreamInflater inflater;
    int result = inflater.Inflate(source, destination);
    if (result != plain.result) {
        problems += "Inflate: expected result " + std::to_string(plain.result) + ", got " +
                    std::to_string(result) + "\n";
    }
    std::string difference = CompareBytes(plain.bytes, ContentOf(destination));
    if (!difference.empty()) problems += "Inflate output: " + difference + "\n";
    fclose(source);
    fclose(destination);
    return problems;
}

std::string RowPath(const PayloadEntry& row) {
    return std::string(kTestWorkDir) + "\\" + row.name;
}

// Writes the package image of `data` to the module path: the payload behind a hole of
// kExpectedPayloadOffset bytes, which costs no writing.
void WriteModule(const uint8_t* data, size_t size) {
    MakeHostDir("C:\\Downloads");
    int fd =
        open(HostPath(kTestModulePath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A failed write leaves a short image or none, which the check then reports as broken.
    if (fd < 0) return;
    if (ftruncate(fd, kExpectedPayloadOffset) == 0 && size > 0)
        (void)pwrite(fd, data, size, kExpectedPayloadOffset);
    (void)close(fd);
}

// One extraction of the payload `data` with `files`, checked against its plain inflation.
std::string CheckExtraction(const uint8_t* data, size_t size, const PlainInflation& plain,
                            const PayloadEntry* files, int fileCount, const std::string& label) {
    FakeReset();
    WriteModule(data, size);
    g_workDir[0] = '\0';
    g_fake.keepDeletedFiles = true;  // a failure takes off the disk what it wrote
    int result = static_cast<int>(ExtractPayloadFiles(files, fileCount));
    std::set<std::string> open;
    for (const auto& stream : g_fake.openStreams) open.insert(stream.second);
    FakeCloseOpenStreams();  // as the exit would, writing out what the streams buffer

    // Where the inflated bytes run out: row `shortRow` gets `shortBytes` of its bytes.
    std::vector<uint32_t> offsets;
    uint64_t total = 0;
    for (int i = 0; i < fileCount; ++i) {
        offsets.push_back(static_cast<uint32_t>(total));
        total += files[i].size;
    }
    uint64_t have = plain.bytes.size();
    int shortRow = fileCount;
    uint32_t shortBytes = 0;
    for (int i = 0; i < fileCount && shortRow == fileCount; ++i) {  // ends at the short row
        if (offsets[i] + static_cast<uint64_t>(files[i].size) > have) {
            shortRow = i;
            shortBytes = static_cast<uint32_t>(have - offsets[i]);
        }
    }

    int expectedResult = kExpectedExitSuccess;
    std::string expectedBox;
    if (shortRow < fileCount) {
        expectedResult = kExpectedExitPayloadShort;
        char caption[100];
        snprintf(caption, sizeof caption, kExpectedReadFailedCaption, static_cast<int>(shortRow),
                 static_cast<int>(shortBytes));
        expectedBox = std::string(caption) + " | " + kExpectedPayloadCorruptedText;
    } else if (plain.result != Z_OK) {
        expectedResult = kExpectedExitPayloadUnverified;
        expectedBox =
            std::string(kExpectedPayloadUnverifiedCaption) + " | " + kExpectedPayloadCorruptedText;
    }
    bool failed = expectedResult != kExpectedExitSuccess;

    std::string problems;
    auto problem = [&](const std::string& text) { problems += label + ": " + text + "\n"; };
    if (result != expectedResult) {
        problem("expected result " + std::to_string(expectedResult) + ", got " +
                std::to_string(result));
    }
    std::string boxes;
    for (const FakeMessageBox& box : g_fake.boxes) {
        boxes += (boxes.empty() ? "" : " / ") + box.caption + " | " + box.text;
        if (box.owner != NULL || box.style != MB_OK) problem("a box with an owner or a style");
    }
    if (boxes != expectedBox) problem("expected box [" + expectedBox + "], got [" + boxes + "]");
    if (!open.empty()) problem(std::to_string(open.size()) + " streams left open");
    // What the file at `path` held: on the disk after a success; after a failure, as its clean-up
    // found it, which must have taken it off the disk. False when it was never written.
    auto written = [&](const std::string& path, std::string* content) {
        if (!failed) return ReadHost(path, content);
        std::string left;
        if (ReadHost(path, &left)) problem(path + " left after the box");
        auto found = g_fake.deletedFiles.find(path);
        if (found == g_fake.deletedFiles.end()) return false;
        *content = found->second;
        return true;
    };
    for (int i = 0; i < fileCount; ++i) {
        std::string path = RowPath(files[i]);
        bool expected = i <= shortRow;
        std::string content;
        if (written(path, &content) != expected) {
            problem(path + (expected ? " never written" : " written past the short row"));
            continue;
        }
        if (!expected) continue;
        uint32_t length = i < shortRow ? files[i].size : shortBytes;
        std::string difference = CompareBytes(plain.bytes.substr(offsets[i], length), content);
        if (!difference.empty()) problem(path + ": " + difference);
    }
    std::string spool;
    if (failed) {
        if (!written(kTestSpoolPath, &spool)) problem("spool file never written");
        std::string difference = CompareBytes(plain.bytes, spool);
        if (!difference.empty()) problem("spool file: " + difference);
        if (access(HostPath(kTestWorkDir).c_str(), F_OK) == 0) {
            problem("the work directory left after the box");
        }
    } else if (ReadHost(kTestSpoolPath, &spool)) {
        problem("the spool file was not deleted");
    }
    FakeCleanUp();
    return problems;
}

}  // namespace

// Gives this process a folder of its own under $TMPDIR for the fake's root, which is made and
// removed for every input: fuzzing processes side by side then never contend for one folder.
void UseOwnTemporaryFolder() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string folder = TemporaryBase() + "/payload-check-" + std::to_string(getpid());
    if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) setenv("TMPDIR", folder.c_str(), 1);
}

std::string CheckPayloadInput(const uint8_t* data, size_t size, FullTable fullTable) {
    UseOwnTemporaryFolder();
    PlainInflation plain = InflateAtOnce(data, size);

    std::string problems = CheckInflate(data, size, plain);
    problems += CheckExtraction(data, size, plain, kSmallPackageFiles, kSmallPackageFileCount,
                                "small table");
    uint64_t smallTotal = 0;
    for (int i = 0; i < kSmallPackageFileCount; ++i) smallTotal += kSmallPackageFiles[i].size;
    // The package table only where the payload runs past the small one.
    if (plain.bytes.size() > smallTotal && FullTableTurn(fullTable, data, size)) {
        problems +=
            CheckExtraction(data, size, plain, kPayloadFiles, kPayloadFileCount, "package table");
    }
    // Nothing of this run stays allocated: the fuzzer takes a run that ends with more blocks
    // than it began with for a possible leak and searches the whole heap after it.
    g_fake = FakeSystem();
    return problems;
}
