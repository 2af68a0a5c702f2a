/*
 * Turns the result of a package check, or a package table alone, into text for people and for
 * scripts. FormatPackageReport goes by check.reached: a check that stopped early gets the parts up
 * to that stage and its failure, one that went on gets program, payload, files and verdict in that
 * order. AppendFileTable lays out the files for both the report and the bare table, and FileStatus
 * fills the report's extra column. The script listings build their lines apart from these, so a
 * change of layout does not touch them.
 */
#include "image/report.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "image/certificate.h"
#include "package/package_table.h"
#include "payload/payload_table.h"
#include "pe/pe_image.h"

namespace {

// Appends printf-style text to *text, however long it comes out (a path of any length).
void Appendf(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string* text, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The measuring call uses up `args`, so the call that writes needs a copy taken before it.
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative length means that formatting failed, and 0 that there is nothing to add; both
    // leave *text as it was.
    if (length > 0) {
        size_t at = text->size();
        text->resize(at + static_cast<size_t>(length) + 1);  // vsnprintf adds a terminator
        (void)vsnprintf(&(*text)[at], static_cast<size_t>(length) + 1, format, again);
        // Drops the terminator again so that the next text follows directly: adding "cd" to "ab"
        // grows the string to 5 characters and leaves it at 4.
        text->resize(at + static_cast<size_t>(length));
    }
    va_end(again);
}

// Appends the table of files: a heading, a row per file with its number, name, size and stretch
// of the inflated bytes, and the total. When `statusHeading` is not null, each row ends with a
// column of that heading, filled by `status` for the row's number.
void AppendFileTable(std::string* out, const PackageTable& table, const char* statusHeading,
                     const std::function<std::string(int)>& status) {
    int nameWidth = 14, sizeWidth = 9;  // wide enough for the built-in table
    // The widths are measured over the whole table first, because the heading and the rows have to
    // be printed with the same ones.
    for (int i = 0; i < table.count; ++i) {
        nameWidth = std::max(nameWidth, static_cast<int>(strlen(table.rows[i].name)));
        sizeWidth =
            std::max(sizeWidth, static_cast<int>(std::to_string(table.rows[i].size).size()));
    }
    // The six characters before the name column match the "  %2d  " of the rows and the blanks of
    // the total line; change them together.
    Appendf(out, "   #  %-*s %*s  ", nameWidth, "file", sizeWidth, "size");
    if (statusHeading != nullptr) {
        Appendf(out, "%-19s %s\n", "inflated bytes", statusHeading);
    } else {
        Appendf(out, "%s\n", "inflated bytes");
    }
    // The sum of the sizes so far, which is where the next file begins. Sizes 5, 0 and 3 give the
    // stretches 0..4, (none) and 5..7, and a total of 8.
    uint64_t start = 0;
    for (int i = 0; i < table.count; ++i) {
        const PayloadEntry& entry = table.rows[i];
        char stretch[48] = "(none)";  // an empty file has no inflated byte
        if (entry.size > 0) {
            // Two 64-bit numbers of up to 20 digits and the two dots take 42 characters at most,
            // so they fit in `stretch`.
            snprintf(stretch, sizeof stretch, "%8llu..%llu", static_cast<unsigned long long>(start),
                     static_cast<unsigned long long>(start + entry.size - 1));
        }
        Appendf(out, "  %2d  %-*s %*u  ", i, nameWidth, entry.name, sizeWidth, entry.size);
        if (statusHeading != nullptr) {
            Appendf(out, "%-19s %s\n", stretch, status(i).c_str());
        } else {
            Appendf(out, "%s\n", stretch);
        }
        start += entry.size;
    }
    Appendf(out, "      %-*s %*llu\n", nameWidth, "total", sizeWidth,
            static_cast<unsigned long long>(start));
}

// What the check saw of file `row`, for its row of the report.
std::string FileStatus(const PackageCheck& check, const PackageTable& table, int row) {
    // check.files has to hold an entry for the row, since both lists are read with the same index.
    const PayloadEntry& entry = table.rows[row];
    const FileCheck& file = check.files[row];
    char status[120];
    // A difference is tested before the count, so that a file which arrived in full but differs is
    // not reported as complete.
    if (file.firstDifference >= 0) {
        snprintf(status, sizeof status, "DIFFERS from the folder at byte %lld",
                 static_cast<long long>(file.firstDifference));
    } else if (file.received == entry.size) {
        // This test has to come before the next two: an empty file matches with 0 bytes received
        // and would otherwise show as MISSING, and a full one as CUT SHORT.
        snprintf(status, sizeof status, "%s",
                 entry.size == 0            ? "complete (empty)"
                 : check.comparedWithFolder ? "complete, same"
                                            : "complete");
    } else if (file.received > 0) {
        // The count of bytes received is also the offset of the first one that did not come: after
        // 100 bytes, 0 to 99 are there and the cut is at byte 100.
        snprintf(status, sizeof status, "CUT SHORT at byte %u", file.received);
    } else {
        snprintf(status, sizeof status, "MISSING");
    }
    return status;
}

// Appends what the check found of the program part: the program image and the table.
void AppendProgram(std::string* out, const PackageCheck& check) {
    const PackageTable table = check.table.View();
    Appendf(out, "  program image  PE32 %s, %s subsystem, %u bytes, padded to %u%s\n",
            PeMachineName(check.machine).c_str(), SubsystemName(check.subsystem).c_str(),
            check.imageEnd, kPayloadOffset,
            check.paddingIsZero ? " with zeros" : " (padding not all zeros; it is never read)");
    // The record and the table are shown when the check has them, so a check that stopped in the
    // program part still prints what it had found by then.
    if (!check.programDigest.empty()) {
        Appendf(out, "  record         the program part as packed, SHA-256\n                 %s\n",
                check.programDigest.c_str());
    }
    if (table.rows != nullptr) {
        Appendf(out, "  package table  %s: %d rows, %llu bytes (%s)\n",
                check.tableCarried ? "carried by the program image"
                                   : "given, not read from the program image",
                table.count, static_cast<unsigned long long>(table.Total()),
                IsBuiltInTable(table) ? "the built-in table" : "not the built-in table");
    }
}

// Appends what the check found of the payload: its header, where the stream ends, and the
// certificate table behind it.
void AppendPayload(std::string* out, const PackageCheck& check) {
    // Another header changes the text shown here and is no failure by itself.
    bool defaultHeader = check.header[0] == 0x78 && check.header[1] == 0x9C;
    Appendf(out, "  payload        zlib stream at %u, header %02X %02X%s\n", kPayloadOffset,
            check.header[0], check.header[1],
            defaultHeader ? " (default level, 32 KiB window)"
                          : " (not the default level; still readable)");
    // A stream that zlib did not follow to its end has no end to show, so this line is left out
    // for it.
    if (check.zlibResult == Z_STREAM_END) {
        Appendf(out, "                 %llu bytes, ends at byte %llu\n",
                static_cast<unsigned long long>(check.consumed),
                static_cast<unsigned long long>(check.streamEnd));
    }
    // The gap between stream and table is the alignment: a stream that ends at 1003 with a table
    // at 1008 shows 5 zero bytes.
    if (check.signed_) {
        Appendf(
            out,
            "  signature      Authenticode certificate table at %u, %u bytes\n"
            "                 (revision 0x%04x, type %u%s), after the stream and %llu\n"
            "                 zero bytes that align it\n",
            check.certificateOffset, check.certificateSize, check.certificateRevision,
            check.certificateType,
            check.certificateType == win_certificate::kPkcsSignedData ? ": PKCS#7 signed data" : "",
            static_cast<unsigned long long>(check.certificateOffset - check.streamEnd));
    }
    if (check.signature == PackageCheck::kSignatureValid) {
        Appendf(out,
                "                 signed by %s; its %s digest of the image\n"
                "                 matches and the signature verifies with its certificate\n",
                check.signer.c_str(), check.signatureDigest.c_str());
        if (!check.chainedTo.empty()) {
            Appendf(out, "                 its certificate chains to a certificate of %s\n",
                    check.chainedTo.c_str());
        }
    } else if (check.signature == PackageCheck::kSignatureInvalid) {
        Appendf(out, "                 the signature does not hold (the verdict says why)\n");
    }
}

// Appends the verdict of a check that inflated the stream.
void AppendVerdict(std::string* out, const PackageCheck& check) {
    if (check.ok()) {
        // The joined "signed by" text is a temporary that lives until the whole call ends, so its
        // c_str() holds while Appendf formats it.
        Appendf(out,
                "\nOK%s: the payload inflates to the %d files of the table, Adler-32 %08x "
                "matches%s\n",
                check.signature == PackageCheck::kSignatureValid
                    ? (" (signed by " + check.signer + ")").c_str()
                    : "",
                check.table.View().count, check.adler,
                check.comparedWithFolder ? ";\n    every file equals the package folder's" : "");
    } else {
        Appendf(out, "\nFAILED: %s\n", check.failure.c_str());
    }
}

}  // namespace

std::string FormatPackageReport(const PackageCheck& check) {
    std::string out;
    // Each stage the check reached adds its part; the last line is the verdict.
    if (check.reached == PackageCheck::kUnread) {
        // The heading with path and size is left out at this stage, and the failure is the whole
        // report.
        Appendf(&out, "FAILED: %s\n", check.failure.c_str());
        return out;
    }
    Appendf(&out, "Package image %s, %llu bytes\n\n", check.imagePath.c_str(),
            static_cast<unsigned long long>(check.fileSize));
    if (check.reached == PackageCheck::kOpened) {
        Appendf(&out, "FAILED: %s\n", check.failure.c_str());
        return out;
    }
    AppendProgram(&out, check);
    if (check.reached == PackageCheck::kProgram) {
        Appendf(&out, "\nFAILED: %s\n", check.failure.c_str());
        return out;
    }
    AppendPayload(&out, check);
    out += "\n";
    const PackageTable table = check.table.View();
    // The lambda refers to `check` and `table` of this call, which is enough because
    // AppendFileTable calls it before it returns and does not keep it.
    AppendFileTable(&out, table, check.comparedWithFolder ? "stream and folder" : "stream",
                    [&](int row) { return FileStatus(check, table, row); });
    AppendVerdict(&out, check);
    return out;
}

std::string FormatPackageTable(const PackageTable& table) {
    std::string out;
    // Without a heading the status column is left out and the empty function is not called;
    // calling it would throw.
    AppendFileTable(&out, table, nullptr, nullptr);
    return out;
}

std::string FormatTableRows(const PackageTable& table) {
    std::string text = "payload-offset " + std::to_string(kPayloadOffset) + "\n";
    for (int i = 0; i < table.count; ++i) {
        // The name ends the line, so a script can take the rest of the line as the name even when
        // it holds blanks.
        text += "row " + std::to_string(table.rows[i].size) + " " + table.rows[i].name + "\n";
    }
    return text;
}

std::string FormatCheckRows(const PackageCheck& check, const std::string& imageDigest,
                            const std::function<std::string(int)>& rowDigest) {
    // A dash stands in for a missing digest, here and in the rows, so that the fields after it
    // keep their places.
    std::string text = "image-sha256 " + (imageDigest.empty() ? "-" : imageDigest) + "\n";
    const PackageTable table = check.table.View();
    for (int i = 0; i < table.count; ++i) {
        const std::string digest = rowDigest(i);
        text += "row " + std::to_string(table.rows[i].size) + " " +
                (digest.empty() ? "-" : digest) + " " + table.rows[i].name + "\n";
    }
    // Indexed by check.signature, so the strings have to stand in the order of its enumerators'
    // values.
    static const char* const kSignatures[] = {"none", "valid", "invalid"};
    text += std::string("signature ") + kSignatures[check.signature] + "\n";
    text += check.ok() ? "verdict ok\n" : "verdict failed\n";
    return text;
}
