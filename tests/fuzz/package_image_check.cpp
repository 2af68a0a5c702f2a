/*
 * Checks the package tool's verify and unpack on one fuzz input, against each other and against a
 * plain zlib inflation of the same bytes. The input is first turned into an image by a three-byte
 * header that says where the program ends and how the rest is used. That image is then checked
 * against a small table, the table it carries and sometimes the built-in one. Broken expectations
 * are gathered as lines of text rather than stopping at the first, so an empty string means that
 * all of them held. The runs share one scratch folder, which each must leave empty for the next.
 */
#include "package_image_check.h"

#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "image/check.h"
#include "image/report.h"
#include "image/unpack.h"
#include "support/expected/expected_layout.h"
#include "support/host/host_files.h"
#include "support/host/image_record.h"
#include "support/host/tool_output.h"

namespace {

const uint32_t kEndsWithProgram = 0x800000;
const uint32_t kWithRecord = 0x400000;
// The low 22 bits, 0x3FFFFF, hold the program's length; the two flags sit directly above them, so
// the three never overlap in the 24-bit field.
const uint32_t kProgramLength = kWithRecord - 1;

// Inflation stops this far past the table: the same logic as the tool's 16 MiB, reached by
// inputs that inflate a few hundred KiB, so that each costs little time.
const uint64_t kFuzzSurplusLimit = 256u << 10;

// A folder under $TMPDIR for the unpacked files, made once and removed at exit.
const std::string& Scratch() {
    static TemporaryFolder folder("package-image-check");
    return folder.path();
}

// What zlib makes of the payload at once, inflating at most `limit` bytes and a little more.
struct PlainInflation {
    int result;
    uint64_t consumed;
    std::string bytes;
};

PlainInflation InflatePayload(const std::vector<uint8_t>& image, uint64_t limit) {
    // An image that ends at or before the payload offset has no input for zlib, so it counts as
    // Z_OK with nothing consumed or inflated.
    if (image.size() <= kExpectedPayloadOffset) return {Z_OK, 0, ""};
    // A piece more than `limit`, so that a payload that inflates past it shows as longer.
    WholeInflation whole = InflateWhole(image.data() + kExpectedPayloadOffset,
                                        image.size() - kExpectedPayloadOffset, limit + (1 << 16));
    return {whole.code, whole.consumed, whole.bytes};
}

std::string ReadAll(const std::string& path) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    // A missing file gets a text of its own, so that it differs from an empty file when a row's
    // expected stretch is empty.
    if (file == nullptr) return "(missing)";
    char piece[1 << 16];
    for (size_t got; (got = fread(piece, 1, sizeof piece, file)) > 0;) bytes.append(piece, got);
    (void)fclose(file);
    return bytes;
}

// Checks `image` against `given` (without rows: the table its program image carries) and sets
// *inflated to the bytes verify inflated.
std::string CheckWithTable(const std::vector<uint8_t>& image, const PackageTable& given,
                           const std::string& label, uint64_t* inflated) {
    std::string problems;
    auto problem = [&](const std::string& text) { problems += label + ": " + text + "\n"; };
    MemorySource source(image.data(), image.size());
    CheckOptions options;
    options.table = given;
    options.surplusLimit = kFuzzSurplusLimit;
    PackageCheck verify = CheckPackage(&source, "image.exe", options);
    std::string folder = Scratch() + "/unpacked";
    PackageCheck unpack = UnpackPackage(&source, "image.exe", options, folder, ToolPartials());
    *inflated = verify.inflated;
    const PackageTable table = verify.table.View();  // the table verify followed
    // The tables are compared only when both runs stopped at the same stage; a different stage is
    // reported separately below.
    if (unpack.reached == verify.reached &&
        FirstDifferentRow(unpack.table.View(), verify.table.View()) >= 0) {
        problem("unpack and verify follow other tables");
    }

    if (unpack.failure != verify.failure) {
        problem("unpack says [" + unpack.failure + "], verify [" + verify.failure + "]");
    }
    if (unpack.reached != verify.reached) problem("unpack and verify stop at different stages");
    std::string report = FormatPackageReport(verify);
    // The leading newline makes OK count only at the start of a line, and it may stand anywhere in
    // the report. A failure must be the very last text. The search comes first, so the report is
    // known to be at least as long as the verdict before the sizes are subtracted.
    std::string verdict = verify.ok() ? "\nOK" : "FAILED: " + verify.failure + "\n";
    if (report.find(verdict) == std::string::npos ||
        (!verify.ok() && report.compare(report.size() - verdict.size(), verdict.size(), verdict))) {
        problem("the report does not end with the verdict");
    }
    if (!verify.ok() && verify.failure.empty()) problem("a failure without a text");

    if (verify.reached == PackageCheck::kPayloadHeader) {
        // For a table of 1,222,194 bytes the limit is 1,484,338, and InflatePayload asks zlib for
        // up to 65,536 more.
        uint64_t total = table.Total(), limit = total + kFuzzSurplusLimit;
        PlainInflation plain = InflatePayload(image, limit);
        // A run cut off at the limit has no final result, input count or checksum to compare. What
        // can still be checked is that zlib also passes the limit and makes at least as many bytes
        // as verify counted.
        if (verify.surplusLimitReached) {
            if (plain.bytes.size() <= limit || verify.inflated > plain.bytes.size()) {
                problem("verify stopped at the surplus limit after " +
                        std::to_string(verify.inflated) + " bytes; zlib makes " +
                        std::to_string(plain.bytes.size()));
            }
        } else {
            if (verify.inflated != plain.bytes.size()) {
                problem("verify inflated " + std::to_string(verify.inflated) + " bytes, zlib " +
                        std::to_string(plain.bytes.size()));
            }
            if (verify.zlibResult != plain.result) {
                problem("verify ended on zlib result " + std::to_string(verify.zlibResult) +
                        ", zlib on " + std::to_string(plain.result));
            }
            if (verify.consumed != plain.consumed) problem("verify and zlib took different input");
            // Adler-32 starts from 1, which is also its value for no bytes at all.
            uLong adler = adler32(1, reinterpret_cast<const Bytef*>(plain.bytes.data()),
                                  static_cast<uInt>(plain.bytes.size()));
            if (verify.adler != adler) problem("the Adler-32 of the inflated bytes differs");
        }
        uint64_t start = 0;
        for (int row = 0; row < table.count; ++row) {
            // The test keeps the unsigned subtraction from wrapping when the stream ends before
            // this row. With rows of 100 and 50 bytes and 120 inflated, they expect 100 and 20;
            // with 80 inflated, 80 and 0.
            uint64_t have = plain.bytes.size() > start ? plain.bytes.size() - start : 0;
            uint64_t expected = std::min<uint64_t>(have, table.rows[row].size);
            if (verify.files[row].received != expected) {
                problem("row " + std::to_string(row) + ": verify counts " +
                        std::to_string(verify.files[row].received) + " bytes, zlib gives " +
                        std::to_string(expected));
            }
            if (unpack.ok() && ReadAll(folder + "/" + table.rows[row].name) !=
                                   plain.bytes.substr(start, table.rows[row].size)) {
                problem(std::string("unpacked ") + table.rows[row].name + " is not its stretch");
            }
            start += table.rows[row].size;
        }
        if (verify.ok() && (plain.result != Z_STREAM_END || plain.bytes.size() != total)) {
            problem("a sound image whose stream does not end after exactly the table's bytes");
        }
        // A signed image is exempt, since its certificate table may follow the stream.
        if (verify.ok() && !verify.signed_ && verify.streamEnd != image.size()) {
            problem("a sound unsigned image with bytes after the stream");
        }
    } else if (verify.ok()) {
        problem("a sound image that was never inflated");
    }

    std::error_code error;
    // Unpacking is all or nothing: the folder must exist exactly when unpack succeeded.
    bool unpacked = std::filesystem::exists(folder, error);
    if (unpacked != unpack.ok()) {
        problem(unpacked ? "unpack left a folder after a failure" : "unpack wrote no folder");
    }
    // The folder goes first, so that whatever is still in the scratch folder was left behind by
    // unpack. An error while looking also counts as a problem, because is_empty then returns
    // false.
    std::filesystem::remove_all(folder, error);
    if (!std::filesystem::is_empty(Scratch(), error)) problem("unpack left temporary files");
    return problems;
}

}  // namespace

// The inverse of PackageImageOf, for building seeds. The program must be shorter than 4 MiB,
// because its size is merged into the field unmasked and would otherwise set the flags. A program
// of 0x14000 bytes with a record gives 0x414000, stored low byte first as 00 40 41.
std::string PackageImageInput(const std::string& program, const std::string& payload,
                              bool endsWithProgram, bool withRecord) {
    uint32_t field = static_cast<uint32_t>(program.size()) |
                     (endsWithProgram ? kEndsWithProgram : 0) | (withRecord ? kWithRecord : 0);
    std::string input = {static_cast<char>(field), static_cast<char>(field >> 8),
                         static_cast<char>(field >> 16)};
    return input + program + payload;
}

std::vector<uint8_t> PackageImageOf(const uint8_t* data, size_t size) {
    if (size < 3) return std::vector<uint8_t>(data, data + size);
    uint32_t field = data[0] | (data[1] << 8) | (static_cast<uint32_t>(data[2]) << 16);
    // The length is cut to the payload offset and to the bytes present, so every header yields an
    // image and no input is rejected.
    size_t length = std::min<size_t>({field & kProgramLength, kExpectedPayloadOffset, size - 3});
    std::vector<uint8_t> image(data + 3, data + 3 + length);
    // Without the flag, zeros fill the gap up to the payload offset and the remaining input
    // becomes the payload. With a length of 5 and 20 bytes of input, bytes 3 to 7 are the program
    // and the last 12 the payload. With the flag, whatever follows the program is dropped.
    if ((field & kEndsWithProgram) == 0) {
        image.resize(kExpectedPayloadOffset, 0);
        image.insert(image.end(), data + 3 + length, data + size);
    }
    return (field & kWithRecord) != 0 ? WithProgramRecord(image) : image;
}

std::string CheckPackageImageInput(const uint8_t* data, size_t size, FullTable fullTable) {
    std::vector<uint8_t> image = PackageImageOf(data, size);
    const PackageTable small = {kSmallPackageFiles, kSmallPackageFileCount};
    uint64_t inflated = 0;
    std::string problems = CheckWithTable(image, small, "small table", &inflated);
    // Kept apart from the first count, because the choice below rests on what the small table's
    // run inflated.
    uint64_t inflatedByCarried = 0;
    problems += CheckWithTable(image, {nullptr, 0}, "carried table", &inflatedByCarried);
    if (inflated > small.Total() && FullTableTurn(fullTable, data, size)) {
        problems += CheckWithTable(image, kBuiltInTable, "package table", &inflated);
    }
    return problems;
}
