#include "payload_input_check.h"

#include <stdio.h>
#include <zlib.h>

#include <set>
#include <vector>

#include "payload/extract_payload.h"
#include "payload/extraction_texts.h"
#include "payload/stream_inflater.h"
#include "payload/work_dir.h"
#include "support/fake_win32.h"

namespace {

// Fifteen small rows, one of them empty: most inputs reach the end of this table.
const PayloadEntry kSmallFiles[] = {
    {64, "SETUP.EXE"},  {3, "DATA.TAG"},   {200, "data1.cab"},    {17, "LANG.DAT"},
    {0, "layout.bin"},  {9, "OS.DAT"},     {120, "setup.bmp"},    {30, "SETUP.INI"},
    {49, "SETUP.lid"},  {77, "setup.ins"}, {150, "_INST32I.EX_"}, {12, "_ISDEL.EXE"},
    {25, "_SETUP.DLL"}, {90, "_sys1.cab"}, {45, "_user1.cab"},
};
const int kSmallFileCount = sizeof kSmallFiles / sizeof kSmallFiles[0];

const char kModulePath[] = "C:\\Downloads\\package.exe";
const char kWorkDir[] = "C:\\WINDOWS\\qobrutmp";
const char kSpoolPath[] = "C:\\WINDOWS\\qobrutmpunz";

// What zlib makes of the whole input at once, in the stream inflater's terms: its result
// (Z_OK once the stream ended, Z_BUF_ERROR when the input ran out first, otherwise zlib's
// code) and every byte it could inflate.
struct PlainInflation {
    int result;
    std::string bytes;
};

PlainInflation InflateAtOnce(const uint8_t* data, size_t size) {
    PlainInflation plain;
    z_stream stream = {};
    inflateInit(&stream);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    static unsigned char piece[1 << 16];
    int code;
    do {  // ends once zlib stops short of filling the piece, or on any code but Z_OK
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        code = inflate(&stream, Z_NO_FLUSH);
        plain.bytes.append(reinterpret_cast<char*>(piece), sizeof piece - stream.avail_out);
    } while (code == Z_OK && stream.avail_out == 0);
    inflateEnd(&stream);
    if (code == Z_STREAM_END) {
        plain.result = Z_OK;
    } else if (code == Z_OK) {
        plain.result = Z_BUF_ERROR;
    } else {
        plain.result = code;
    }
    return plain;
}

std::string ContentOf(FILE* stream) {
    fflush(stream);
    rewind(stream);
    std::string content;
    char piece[1 << 16];
    size_t count;
    while ((count = fread(piece, 1, sizeof piece, stream)) > 0) content.append(piece, count);
    return content;
}

// The content of the file behind a Windows path; empty when it cannot be read.
std::string HostContent(const std::string& windowsPath) {
    FILE* file = fopen(HostPath(windowsPath).c_str(), "rb");
    if (file == NULL) return "";
    std::string content = ContentOf(file);
    fclose(file);
    return content;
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

std::string CheckInflate(const std::string& image, const PlainInflation& plain) {
    std::string problems;
    FILE* source = tmpfile();
    FILE* destination = tmpfile();
    fwrite(image.data(), 1, image.size(), source);
    fseek(source, 81920, SEEK_SET);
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
    return std::string(kWorkDir) + "\\" + row.name;
}

// One extraction of `image` with `files`, checked against the plain inflation of its payload.
std::string CheckExtraction(const std::string& image, const PlainInflation& plain,
                            const PayloadEntry* files, int fileCount, const std::string& label) {
    FakeReset();
    WriteHostFile(kModulePath, image);
    g_workDir[0] = '\0';
    int result = ExtractPayloadFiles(files, fileCount);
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

    int expectedResult = 0;
    std::set<std::string> expectedOpen = {kSpoolPath};
    std::string expectedBox;
    if (shortRow < fileCount) {
        expectedBox = "Error reading file (" + std::to_string(shortRow) + ":" +
                      std::to_string(shortBytes) + "): | " TEXT_PAYLOAD_CORRUPTED;
        expectedOpen.insert(RowPath(files[shortRow]));
    } else if (plain.result != Z_OK) {
        expectedBox = CAPTION_PAYLOAD_UNVERIFIED " | " TEXT_PAYLOAD_CORRUPTED;
    } else {
        expectedResult = 1;
        expectedOpen.clear();
    }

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
    if (open != expectedOpen) {
        problem("expected " + std::to_string(expectedOpen.size()) + " streams left open, got " +
                std::to_string(open.size()));
    }
    for (int i = 0; i < fileCount; ++i) {  // ends after the last row
        std::string path = RowPath(files[i]);
        bool expected = i <= shortRow;
        if (HostFileExists(path) != expected) {
            problem(path + (expected ? " missing" : " written past the short row"));
            continue;
        }
        if (!expected) continue;
        uint32_t length = i < shortRow ? files[i].size : shortBytes;
        std::string difference =
            CompareBytes(plain.bytes.substr(offsets[i], length), HostContent(path));
        if (!difference.empty()) problem(path + ": " + difference);
    }
    if (expectedResult == 1) {
        if (HostFileExists(kSpoolPath)) problem("the spool file was not deleted");
    } else {
        std::string difference = CompareBytes(plain.bytes, HostContent(kSpoolPath));
        if (!difference.empty()) problem("spool file: " + difference);
    }
    FakeCleanUp();
    return problems;
}

}  // namespace

std::string CheckPayloadInput(const uint8_t* data, size_t size, PackageTable packageTable) {
    std::string image(81920, '\0');
    image.append(reinterpret_cast<const char*>(data), size);
    PlainInflation plain = InflateAtOnce(data, size);

    std::string problems = CheckInflate(image, plain);
    problems += CheckExtraction(image, plain, kSmallFiles, kSmallFileCount, "small table");
    uint64_t smallTotal = 0;
    for (const PayloadEntry& row : kSmallFiles) smallTotal += row.size;
    // The package table only where the payload runs past the small one; a sample is chosen by
    // the input's check value, so that a run repeats exactly.
    bool packageTableTurn = packageTable == PackageTable::kAlways ||
                            (adler32(1, data, static_cast<uInt>(size)) & 31) == 0;
    if (plain.bytes.size() > smallTotal && packageTableTurn) {
        problems +=
            CheckExtraction(image, plain, kPayloadFiles, kPayloadFileCount, "package table");
    }
    // Nothing of this run stays allocated: the fuzzer takes a run that ends with more blocks
    // than it began with for a possible leak and searches the whole heap after it.
    g_fake = FakeSystem();
    return problems;
}
