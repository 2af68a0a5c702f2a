#include "verify_package.h"

#include <stdarg.h>
#include <stdio.h>
#include <zlib.h>

#include <vector>

#include "package_folder.h"
#include "payload/payload_table.h"
#include "program_image.h"

namespace {

const uint32_t kWinCertificateHeaderSize = 8;
const uint32_t kCertificateAlignment = 8;

// Appends printf-style text to *text.
void Appendf(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string* text, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *text += line;
}

// What the inflation saw of one package file.
struct FileCheck {
    uint32_t received;        // bytes of its stretch that the stream delivered
    int64_t firstDifference;  // first byte that differs from the folder's file, or -1
};

uint64_t TableTotal() {
    uint64_t total = 0;
    for (int i = 0; i < kPayloadFileCount; ++i) total += kPayloadFiles[i].size;
    return total;
}

// Returns the row whose stretch holds inflated byte `offset` and its start, or -1 past the end.
int RowOf(uint64_t offset, uint64_t* rowStart) {
    uint64_t start = 0;
    for (int i = 0; i < kPayloadFileCount; ++i) {  // ends at the holding row or after row 14
        if (offset < start + kPayloadFiles[i].size) {
            *rowStart = start;
            return i;
        }
        start += kPayloadFiles[i].size;
    }
    *rowStart = start;
    return -1;
}

// Names inflated byte `offset` as "file k "name", byte j (inflated byte n)".
std::string NameByte(uint64_t offset) {
    uint64_t start;
    int row = RowOf(offset, &start);
    char text[400];
    if (row < 0) {
        snprintf(text, sizeof text, "inflated byte %llu (past the table's %llu bytes)",
                 static_cast<unsigned long long>(offset),
                 static_cast<unsigned long long>(TableTotal()));
    } else {
        snprintf(text, sizeof text, "file %d \"%s\", byte %llu (inflated byte %llu)", row,
                 kPayloadFiles[row].name, static_cast<unsigned long long>(offset - start),
                 static_cast<unsigned long long>(offset));
    }
    return text;
}

struct Inflation {
    int result;  // zlib's last result
    std::string zlibMessage;
    uint64_t consumed;        // payload bytes the stream took, check value included
    uint64_t inflated;        // bytes the stream delivered
    uint32_t adler;           // Adler-32 of the delivered bytes
    int64_t firstDifference;  // inflated byte at which the folder's contents first differ, or -1
    std::vector<FileCheck> files;
};

// Inflates the whole payload and follows the delivered bytes through the table's stretches,
// comparing them with `expected` (the folder's files in table order) when it is not empty.
Inflation InflatePayload(const uint8_t* payload, size_t size,
                         const std::vector<uint8_t>& expected) {
    Inflation run = {Z_OK,
                     "",
                     0,
                     0,
                     static_cast<uint32_t>(adler32(0, nullptr, 0)),
                     -1,
                     std::vector<FileCheck>(kPayloadFileCount, FileCheck{0, -1})};
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) {
        run.result = Z_MEM_ERROR;
        return run;
    }
    z.next_in = const_cast<Bytef*>(payload);
    z.avail_in = static_cast<uInt>(size);
    std::vector<uint8_t> chunk(65536);
    // Ends at the stream's end, an error, or when the input is used up without an end
    // (Z_BUF_ERROR).
    while (run.result == Z_OK) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        run.result = inflate(&z, Z_NO_FLUSH);
        size_t got = chunk.size() - z.avail_out;
        run.adler = static_cast<uint32_t>(adler32(run.adler, chunk.data(), static_cast<uInt>(got)));
        for (size_t i = 0; i < got; ++i) {  // ends after the chunk's last byte
            uint64_t offset = run.inflated + i;
            uint64_t start;
            int row = RowOf(offset, &start);
            if (row < 0) continue;
            FileCheck& file = run.files[row];
            ++file.received;
            if (!expected.empty() && file.firstDifference < 0 && chunk[i] != expected[offset]) {
                file.firstDifference = static_cast<int64_t>(offset - start);
                if (run.firstDifference < 0) run.firstDifference = static_cast<int64_t>(offset);
            }
        }
        run.inflated += got;
    }
    if (z.msg != nullptr) run.zlibMessage = z.msg;
    run.consumed = z.total_in;
    inflateEnd(&z);
    return run;
}

// Returns true when the zlib header's two bytes are valid for a stream the launcher can read:
// deflate, a window of at most 32 KiB, a correct check of the header, no preset dictionary.
bool ZlibHeaderValid(uint8_t cmf, uint8_t flg, std::string* why) {
    if ((cmf & 0x0f) != 8) {
        *why = "compression method: expected 8 (deflate), got " + std::to_string(cmf & 0x0f);
    } else if ((cmf >> 4) > 7) {
        *why = "window: expected at most 32 KiB, got code " + std::to_string(cmf >> 4);
    } else if (((cmf << 8) | flg) % 31 != 0) {
        *why = "header check: (CMF * 256 + FLG) is not a multiple of 31";
    } else if ((flg & 0x20) != 0) {
        *why = "a preset dictionary is asked for, and the launcher supplies none";
    } else {
        return true;
    }
    return false;
}

// Describes the certificate table a signed image carries and checks that it is exactly what
// follows the stream (at most the few zero bytes that align it to 8 in between). Returns false
// with *why set when the bytes after the stream are something else.
bool TrailerIsCertificate(const std::vector<uint8_t>& file, uint64_t streamEnd,
                          const PeImage& image, std::string* why) {
    uint64_t trailing = file.size() - streamEnd;
    char text[300];
    snprintf(text, sizeof text, "%llu bytes follow the stream (from offset %llu)",
             static_cast<unsigned long long>(trailing), static_cast<unsigned long long>(streamEnd));
    *why = text;
    if (image.securitySize == 0) return false;
    uint64_t certEnd = uint64_t{image.securityOffset} + image.securitySize;
    if (image.securityOffset < streamEnd || certEnd != file.size() ||
        image.securityOffset - streamEnd >= kCertificateAlignment) {
        snprintf(text, sizeof text,
                 "; the certificate table the image names (offset %u, %u bytes) is not what "
                 "follows",
                 image.securityOffset, image.securitySize);
        *why += text;
        return false;
    }
    for (uint64_t at = streamEnd; at < image.securityOffset; ++at) {  // ends at the table
        if (file[at] != 0) {
            *why += "; the bytes before the certificate table are not zero";
            return false;
        }
    }
    if (image.securitySize < kWinCertificateHeaderSize) {
        *why += "; the certificate table is shorter than its 8-byte header";
        return false;
    }
    return true;
}

std::string Size(uint64_t value) {
    return std::to_string(value);
}

}  // namespace

VerifyReport VerifyPackage(const std::string& imagePath, const std::string& packageFolder) {
    VerifyReport report = {false, "", "", false, 0, 0};
    std::string& out = report.text;
    std::string& failure = report.failure;

    std::vector<uint8_t> file;
    if (!ReadWholeFile(imagePath, &file, &failure)) {
        Appendf(&out, "FAILED: %s\n", failure.c_str());
        return report;
    }
    Appendf(&out, "Package image %s, %zu bytes\n\n", imagePath.c_str(), file.size());

    std::vector<uint8_t> expected;
    if (!packageFolder.empty() && !ReadPackageFolder(packageFolder, &expected, &failure)) {
        failure = "package folder: " + failure;
        Appendf(&out, "FAILED: %s\n", failure.c_str());
        return report;
    }

    PeImage image;
    if (!CheckProgramImage(imagePath, file.data(), file.size(), &image, &failure)) {
        Appendf(&out, "FAILED: %s\n", failure.c_str());
        return report;
    }
    size_t nonZeroPadding = 0;
    for (size_t at = image.imageEnd; at < kPayloadOffset && at < file.size(); ++at) {
        nonZeroPadding += file[at] != 0;  // the loop ends at the payload or the end of the file
    }
    Appendf(&out, "  program image  PE32 %s, %s subsystem, %u bytes, padded to %u%s\n",
            PeMachineName(image.machine).c_str(), SubsystemName(image.subsystem).c_str(),
            image.imageEnd, kPayloadOffset,
            nonZeroPadding == 0 ? " with zeros" : " (padding not all zeros; it is never read)");

    if (file.size() < uint64_t{kPayloadOffset} + 2) {
        failure = file.size() <= kPayloadOffset
                      ? "no payload: the file ends at byte " + Size(file.size()) +
                            ", expected a zlib stream from byte " + Size(kPayloadOffset)
                      : "payload: the zlib header is cut short: expected 2 bytes at " +
                            Size(kPayloadOffset) + ", got 1";
        Appendf(&out, "\nFAILED: %s\n", failure.c_str());
        return report;
    }
    const uint8_t* payload = file.data() + kPayloadOffset;
    std::string why;
    if (!ZlibHeaderValid(payload[0], payload[1], &why)) {
        char text[300];
        snprintf(text, sizeof text,
                 "payload: zlib header at %u: expected 78 9C, got %02X %02X (%s)", kPayloadOffset,
                 payload[0], payload[1], why.c_str());
        failure = text;
        Appendf(&out, "\nFAILED: %s\n", failure.c_str());
        return report;
    }

    Inflation run = InflatePayload(payload, file.size() - kPayloadOffset, expected);
    uint64_t streamEnd = kPayloadOffset + run.consumed;
    Appendf(&out, "  payload        zlib stream at %u, header %02X %02X%s\n", kPayloadOffset,
            payload[0], payload[1],
            payload[0] == 0x78 && payload[1] == 0x9C ? " (default level, 32 KiB window)"
                                                     : " (not the default level; still readable)");
    if (run.result == Z_STREAM_END) {
        Appendf(&out, "                 %llu bytes, ends at byte %llu\n",
                static_cast<unsigned long long>(run.consumed),
                static_cast<unsigned long long>(streamEnd));
    }

    // The first fault, in the order the bytes arrive.
    uint64_t total = TableTotal();
    if (run.firstDifference >= 0) {
        failure = "contents differ from the package folder at " +
                  NameByte(static_cast<uint64_t>(run.firstDifference));
    } else if (run.result == Z_BUF_ERROR && run.inflated < total) {
        failure = "the stream stops short after " + Size(run.inflated) +
                  " inflated bytes: first missing byte is " + NameByte(run.inflated);
    } else if (run.result != Z_STREAM_END && run.result != Z_BUF_ERROR &&
               run.zlibMessage != "incorrect data check") {
        failure = "corrupted deflate data (zlib: " + run.zlibMessage + ") after " +
                  Size(run.inflated) + " inflated bytes, at " + NameByte(run.inflated);
    } else if (run.inflated < total) {
        failure = "the stream inflates to " + Size(run.inflated) + " bytes, expected " +
                  Size(total) + ": first missing byte is " + NameByte(run.inflated);
    } else if (run.result == Z_BUF_ERROR) {
        failure = "the stream is cut short after all " + Size(run.inflated) +
                  " inflated bytes: its Adler-32 check value is missing or incomplete";
    } else if (run.result != Z_STREAM_END) {
        const uint8_t* check = payload + run.consumed - 4;
        char text[300];
        snprintf(text, sizeof text,
                 "Adler-32 check value: expected %02x%02x%02x%02x (stored in the stream), got "
                 "%08x (of the inflated bytes)%s",
                 check[0], check[1], check[2], check[3], run.adler,
                 expected.empty() ? "; give --package to find the first differing byte" : "");
        failure = text;
    } else if (run.inflated > total) {
        failure = "the stream inflates to " + Size(run.inflated) + " bytes, expected " +
                  Size(total) + " (the table's sum): " + Size(run.inflated - total) +
                  " surplus bytes";
    } else if (streamEnd < file.size()) {
        if (TrailerIsCertificate(file, streamEnd, image, &why)) {
            report.signed_ = true;
            report.certificateOffset = image.securityOffset;
            report.certificateSize = image.securitySize;
            uint16_t revision = static_cast<uint16_t>(file[image.securityOffset + 4] |
                                                      (file[image.securityOffset + 5] << 8));
            uint16_t type = static_cast<uint16_t>(file[image.securityOffset + 6] |
                                                  (file[image.securityOffset + 7] << 8));
            Appendf(&out,
                    "  signature      Authenticode certificate table at %u, %u bytes\n"
                    "                 (revision 0x%04x, type %u%s), after the stream and %llu\n"
                    "                 zero bytes that align it\n",
                    image.securityOffset, image.securitySize, revision, type,
                    type == 2 ? ": PKCS#7 signed data" : "",
                    static_cast<unsigned long long>(image.securityOffset - streamEnd));
        } else {
            failure = why;
        }
    }

    Appendf(&out, "\n   #  %-14s %9s  %-19s %s\n", "file", "size", "inflated bytes",
            expected.empty() ? "stream" : "stream and folder");
    uint64_t start = 0;
    for (int i = 0; i < kPayloadFileCount; ++i) {  // ends after row 14
        const PayloadEntry& entry = kPayloadFiles[i];
        const FileCheck& check = run.files[i];
        char status[120];
        if (check.firstDifference >= 0) {
            snprintf(status, sizeof status, "DIFFERS from the folder at byte %lld",
                     static_cast<long long>(check.firstDifference));
        } else if (check.received == entry.size) {
            snprintf(status, sizeof status, "%s", expected.empty() ? "complete" : "complete, same");
        } else if (check.received > 0) {
            snprintf(status, sizeof status, "CUT SHORT at byte %u", check.received);
        } else {
            snprintf(status, sizeof status, "%s", entry.size == 0 ? "complete (empty)" : "MISSING");
        }
        Appendf(&out, "  %2d  %-14s %9u  %8llu..%-9llu %s\n", i, entry.name, entry.size,
                static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(start + entry.size - (entry.size ? 1 : 0)), status);
        start += entry.size;
    }
    Appendf(&out, "      %-14s %9llu\n", "total", static_cast<unsigned long long>(total));

    report.ok = failure.empty();
    if (report.ok) {
        Appendf(&out,
                "\nOK%s: the payload inflates to the %d files of the table, Adler-32 %08x "
                "matches%s\n",
                report.signed_ ? " (signed)" : "", kPayloadFileCount, run.adler,
                expected.empty() ? "" : ";\n    every file equals the package folder's");
    } else {
        Appendf(&out, "\nFAILED: %s\n", failure.c_str());
    }
    return report;
}
