/*
 * Verifies a file made of a program image, padding up to kPayloadOffset, a zlib stream and
 * possibly a certificate table, and renders the outcome as text. CheckPackage runs the stages in
 * order; a stage that fails leaves its message in `failure`, and `reached` tells how far the check
 * came. InflatePayload passes each inflated chunk to a StretchWalker, which splits it by file, and
 * StreamFault then picks the one fault to report from what both recorded. FormatPackageReport
 * works from the finished PackageCheck alone and uses `reached` to decide which sections have data
 * to print.
 */
#include "verify_package.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "carried_table.h"
#include "program_image.h"

namespace {

// TrailerIsCertificate takes the revision from bytes 4 and 5 of this header and the type from
// bytes 6 and 7, so a shorter table cannot be described.
const uint32_t kWinCertificateHeaderSize = 8;
// The gap between stream and certificate table must be smaller than this, so it is 0 to 7 bytes.
const uint32_t kCertificateAlignment = 8;
// Size of the input and output buffers in InflatePayload, and so the largest chunk a StretchWalker
// receives from it. It must fit zlib's uInt counters.
const size_t kPieceSize = 64 * 1024;

// Appends printf-style text to *text.
void Appendf(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string* text, const char* format, ...) {
    // One call appends at most 511 characters; vsnprintf drops the rest, so longer text has to be
    // split over several calls.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *text += line;
}

// Whether the `size` bytes at `data` are all zero: the first is, and each equals the next (one
// library call, however long the padding).
bool AllZero(const uint8_t* data, size_t size) {
    // An empty range counts as zero and `data` is not touched, which covers an image without
    // padding and a certificate without a gap. With one byte, memcmp compares nothing and the
    // first test decides.
    return size == 0 || (data[0] == 0 && memcmp(data, data + 1, size - 1) == 0);
}

std::string Size(uint64_t value) {
    return std::to_string(value);
}

// Names inflated byte `offset` as "file k "name", byte j (inflated byte n)".
std::string NameByte(const PackageTable& table, uint64_t offset) {
    // `start` is the inflated offset at which the current row begins, and `offset` is never below
    // it inside the loop. Empty files are therefore passed over: with sizes 10, 0 and 5, offset 10
    // fails 10 < 10 twice, then matches row 2 as its byte 0.
    uint64_t start = 0;
    char text[400];
    for (int row = 0; row < table.count; ++row) {
        if (offset < start + table.rows[row].size) {
            snprintf(text, sizeof text, "file %d \"%s\", byte %llu (inflated byte %llu)", row,
                     table.rows[row].name, static_cast<unsigned long long>(offset - start),
                     static_cast<unsigned long long>(offset));
            return text;
        }
        start += table.rows[row].size;
    }
    // Here `start` has grown to the sum of the sizes, so the offset is at or beyond the table's
    // end.
    snprintf(text, sizeof text, "inflated byte %llu (past the table's %llu bytes)",
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(start));
    return text;
}

// Returns true when the zlib header's two bytes are valid for a stream the launcher can read:
// deflate, a window of at most 32 KiB, a correct check of the header, no preset dictionary.
bool ZlibHeaderValid(uint8_t cmf, uint8_t flg, std::string* why) {
    // The low four bits of CMF are the method and the high four the window code, where 7 means 32
    // KiB. For 78 9C the method is 8, the code is 7, 0x789C is 30876 = 31 * 996, and bit 0x20 of
    // 9C is clear, so the header passes. *why is written only on failure.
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

// Follows the inflated bytes through the table's stretches: counts each file's bytes, compares
// them with the folder's files and hands them to the sink.
class StretchWalker {
  public:
    // `folder` and `sink` may be null, which skips the comparison or the hand-over. check->files
    // must already have one entry per table row, because Take indexes it by row.
    StretchWalker(const PackageTable& table, PackageFolderReader* folder, InflatedSink* sink,
                  PackageCheck* check)
        : m_table(table), m_folder(folder), m_sink(sink), m_check(check) {}

    // Takes the next `size` inflated bytes. Returns false with *error set when the folder
    // cannot be read or the sink refuses.
    bool Take(const uint8_t* data, size_t size, std::string* error) {
        // Cuts the chunk at file boundaries. With sizes 10 and 5, a first chunk of 12 bytes gives
        // 10 to row 0, moves on, and gives 2 to row 1. Bytes past the last row are dropped here
        // without an error; InflatePayload still counts them, and StreamFault reports the surplus.
        while (size > 0 && m_row < m_table.count) {
            uint64_t rowEnd = m_rowStart + m_table.rows[m_row].size;
            // The move to the next row waits until more bytes arrive. An empty file has its end
            // equal to m_position at once, so it is stepped over and neither the folder nor the
            // sink is called for it.
            if (m_position == rowEnd) {
                m_rowStart = rowEnd;
                ++m_row;
                continue;
            }
            size_t piece = static_cast<size_t>(std::min<uint64_t>(size, rowEnd - m_position));
            FileCheck& file = m_check->files[m_row];
            // Read gets a row and a length but no offset, so each piece is read in stream order,
            // even after this file's first difference has been found.
            if (m_folder != nullptr) {
                m_expected.resize(piece);
                if (!m_folder->Read(m_row, m_expected.data(), piece, error)) {
                    *error = "package folder: " + *error;
                    return false;
                }
                if (file.firstDifference < 0) {
                    auto differs = std::mismatch(data, data + piece, m_expected.data()).first;
                    if (differs != data + piece) {
                        // This offset counts from the start of the file, while m_firstDifference
                        // counts from the start of the inflated data. With 100 bytes received
                        // earlier and a mismatch at index 3, the file's value is 103. Both must be
                        // worked out before `received` and m_position advance below.
                        file.firstDifference = file.received + (differs - data);
                        if (m_firstDifference < 0) {
                            m_firstDifference = static_cast<int64_t>(m_position) + (differs - data);
                        }
                    }
                }
            }
            // The sink gets the stream's bytes, also where they differ from the folder. If it
            // refuses a piece, that piece is not counted as received.
            if (m_sink != nullptr && !m_sink->Take(m_row, data, piece, error)) return false;
            file.received += static_cast<uint32_t>(piece);
            m_position += piece;
            data += piece;
            size -= piece;
        }
        return true;
    }

    // The inflated byte at which the folder's contents first differ, or -1.
    int64_t firstDifference() const {
        return m_firstDifference;
    }

  private:
    // The rows this table points to must outlive the walker.
    PackageTable m_table;
    PackageFolderReader* m_folder;
    InflatedSink* m_sink;
    PackageCheck* m_check;
    int m_row = 0;
    // Inflated offset at which m_row begins. m_position stays between this and the row's end, and
    // stops at the table's total.
    uint64_t m_rowStart = 0;
    uint64_t m_position = 0;
    int64_t m_firstDifference = -1;
    std::vector<uint8_t> m_expected;
};

// Inflates the payload from kPayloadOffset until the stream ends, fails, runs out of input or
// reaches the surplus limit past the table, and records the outcome in *check. Returns false with
// *stopped set when reading the image, the folder or the sink failed first.
bool InflatePayload(ByteSource* image, const CheckOptions& options, StretchWalker* walker,
                    PackageCheck* check, std::string* zlibMessage, std::string* stopped) {
    // With a null buffer, adler32 returns the checksum's starting value, 1, which the loop then
    // updates chunk by chunk.
    check->adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
    z_stream z = {};
    // This failure is recorded as a zlib result, not in *stopped, so the function returns true and
    // StreamFault words the message. As there is no zlib text, it shows the error number.
    if (inflateInit(&z) != Z_OK) {
        check->zlibResult = Z_MEM_ERROR;
        return true;
    }
    std::vector<uint8_t> in(kPieceSize), out(kPieceSize);
    uint64_t next = kPayloadOffset;
    // Bounds the work on a stream that goes on far beyond the table, while a smaller surplus is
    // still inflated to its end and reported exactly.
    uint64_t limit = check->table.View().Total() + options.surplusLimit;
    int result = Z_OK;
    bool ok = true;
    // Ends at the stream's end, an error, or when the input is used up without an end
    // (Z_BUF_ERROR).
    while (result == Z_OK && ok) {
        // New input is read only when the last piece is used up, since inflate may need several
        // calls to empty it into `out`. At the end of the file nothing is refilled, and inflate
        // answers Z_BUF_ERROR once it can make no progress, which ends the loop.
        if (z.avail_in == 0 && next < image->Size()) {
            size_t piece =
                static_cast<size_t>(std::min<uint64_t>(kPieceSize, image->Size() - next));
            if (!image->ReadAt(next, in.data(), piece, stopped)) {
                ok = false;
                // Leaves the loop without returning, so inflateEnd below still frees zlib's state.
                break;
            }
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(piece);
            next += piece;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = inflate(&z, Z_NO_FLUSH);
        // Taken whatever `result` says: bytes produced before an error are still summed, counted
        // and compared, so the offsets in StreamFault's messages point at the place where the data
        // broke off.
        size_t got = out.size() - z.avail_out;
        check->adler =
            static_cast<uint32_t>(adler32(check->adler, out.data(), static_cast<uInt>(got)));
        check->inflated += got;
        ok = walker->Take(out.data(), got, stopped);
        // Checked only while the stream is still running. If it ends within this chunk, its exact
        // length is known and StreamFault can report that instead.
        if (result == Z_OK && check->inflated > limit) {
            check->surplusLimitReached = true;
            break;
        }
    }
    check->zlibResult = result;
    if (z.msg != nullptr) *zlibMessage = z.msg;
    // Counts the bytes inflate used, not those read into `in`, which may extend past the stream.
    // After Z_STREAM_END it includes the four check bytes, so CheckPackage can derive the stream's
    // end from it.
    check->consumed = z.total_in;
    (void)inflateEnd(&z);
    return ok;
}

// Checks that what follows the stream is exactly the certificate table the image names (at most
// the few zero bytes that align it to 8 in between) and records it in *check. Returns false with
// *why set when the bytes after the stream are something else.
bool TrailerIsCertificate(ByteSource* image, const PeImage& pe, PackageCheck* check,
                          std::string* why) {
    // The caller makes sure that streamEnd is below the file size, so the subtraction in the
    // message cannot wrap. *why is filled before any test, and the refusals below add their detail
    // to it.
    uint64_t streamEnd = check->streamEnd;
    char text[300];
    snprintf(text, sizeof text, "%llu bytes follow the stream (from offset %llu)",
             static_cast<unsigned long long>(image->Size() - streamEnd),
             static_cast<unsigned long long>(streamEnd));
    *why = text;
    if (pe.securitySize == 0) return false;
    // Widened to 64 bits before adding: in 32 bits, offset 0xfffffff8 plus size 16 would wrap to
    // 8.
    uint64_t certificateEnd = uint64_t{pe.securityOffset} + pe.securitySize;
    // The first test has to come first, because the last one subtracts unsigned values. With the
    // stream ending at 1003, a table at 1008 leaves a gap of 5 and passes, while one at 1016
    // leaves 13 and is refused. The table must also end exactly where the file does.
    if (pe.securityOffset < streamEnd || certificateEnd != image->Size() ||
        pe.securityOffset - streamEnd >= kCertificateAlignment) {
        snprintf(text, sizeof text,
                 "; the certificate table the image names (offset %u, %u bytes) is not what "
                 "follows",
                 pe.securityOffset, pe.securitySize);
        *why += text;
        return false;
    }
    // The test above limits gapSize to 7, so the gap fits this buffer.
    uint8_t gap[kCertificateAlignment] = {};
    size_t gapSize = static_cast<size_t>(pe.securityOffset - streamEnd);
    if (!image->ReadAt(streamEnd, gap, gapSize, why)) return false;
    if (!AllZero(gap, gapSize)) {
        *why += "; the bytes before the certificate table are not zero";
        return false;
    }
    if (pe.securitySize < kWinCertificateHeaderSize) {
        *why += "; the certificate table is shorter than its 8-byte header";
        return false;
    }
    uint8_t header[kWinCertificateHeaderSize];
    if (!image->ReadAt(pe.securityOffset, header, sizeof header, why)) return false;
    // Set only after all tests and reads have succeeded. It records that a certificate table of
    // the right place and size follows the stream; the signature inside is not evaluated here.
    check->signed_ = true;
    check->certificateOffset = pe.securityOffset;
    check->certificateSize = pe.securitySize;
    // Both fields are little-endian: bytes 00 02 give revision 0x0200.
    check->certificateRevision = static_cast<uint16_t>(header[4] | (header[5] << 8));
    check->certificateType = static_cast<uint16_t>(header[6] | (header[7] << 8));
    return true;
}

// The first fault of an inflated payload, in the order the bytes arrive; "" when it is sound.
std::string StreamFault(ByteSource* image, const PackageTable& table, const PeImage& pe,
                        const StretchWalker& walker, const std::string& zlibMessage,
                        PackageCheck* check) {
    // The order of the tests matters, because later ones rely on what earlier ones ruled out. A
    // difference from the folder comes first, since it lies in bytes that did inflate and so
    // before the place where the stream stopped.
    uint64_t total = table.Total();
    int result = check->zlibResult;
    uint64_t inflated = check->inflated;
    if (walker.firstDifference() >= 0) {
        return "contents differ from the package folder at " +
               NameByte(table, static_cast<uint64_t>(walker.firstDifference()));
    }
    // The limit is never below the total, so inflated - total cannot wrap.
    if (check->surplusLimitReached) {
        return "the stream inflates to more than " + Size(inflated) + " bytes, expected " +
               Size(total) + " (the table's sum): inflation stopped " + Size(inflated - total) +
               " bytes past the table";
    }
    // Offsets count from 0, so the number of inflated bytes is also the offset of the first
    // missing one: after 12 bytes, 0 to 11 are there and byte 12 is missing.
    if (result == Z_BUF_ERROR && inflated < total) {
        return "the stream stops short after " + Size(inflated) +
               " inflated bytes: first missing byte is " + NameByte(table, inflated);
    }
    // "incorrect data check" is zlib's text for an Adler-32 mismatch. It is let through so that
    // the branch further down can show both checksums.
    if (result != Z_STREAM_END && result != Z_BUF_ERROR && zlibMessage != "incorrect data check") {
        return "corrupted deflate data (zlib: " +
               (zlibMessage.empty() ? "error " + std::to_string(result) : zlibMessage) +
               ") after " + Size(inflated) + " inflated bytes, at " + NameByte(table, inflated);
    }
    // The deflate data came to its own end here, yet produced fewer bytes than the table's sum.
    if (inflated < total) {
        return "the stream inflates to " + Size(inflated) + " bytes, expected " + Size(total) +
               ": first missing byte is " + NameByte(table, inflated);
    }
    if (result == Z_BUF_ERROR) {
        return "the stream is cut short after all " + Size(inflated) +
               " inflated bytes: its Adler-32 check value is missing or incomplete";
    }
    // Only the Adler-32 mismatch is left at this point. zlib has already consumed the four stored
    // check bytes, so they are the last four of `consumed`. They are stored high byte first, so
    // printing them in order matches the %08x of the computed value.
    if (result != Z_STREAM_END) {
        uint8_t stored[4];
        std::string error;
        if (!image->ReadAt(kPayloadOffset + check->consumed - 4, stored, 4, &error)) return error;
        char text[300];
        snprintf(
            text, sizeof text,
            "Adler-32 check value: expected %02x%02x%02x%02x (stored in the stream), got "
            "%08x (of the inflated bytes)%s",
            stored[0], stored[1], stored[2], stored[3], check->adler,
            check->comparedWithFolder ? "" : "; give --package to find the first differing byte");
        return text;
    }
    if (inflated > total) {
        return "the stream inflates to " + Size(inflated) + " bytes, expected " + Size(total) +
               " (the table's sum): " + Size(inflated - total) + " surplus bytes";
    }
    // Bytes after the stream are looked at last, once the payload itself has no fault. A file that
    // ends with the stream needs no certificate and is accepted as unsigned.
    std::string why;
    if (check->streamEnd < image->Size() && !TrailerIsCertificate(image, pe, check, &why)) {
        return why;
    }
    return "";
}

}  // namespace

PackageCheck CheckPackage(ByteSource* image, const std::string& imagePath,
                          const CheckOptions& options) {
    const std::string& packageFolder = options.packageFolder;
    PackageCheck check;
    check.imagePath = imagePath;
    check.fileSize = image->Size();
    check.reached = PackageCheck::kOpened;

    // A program image ends by kPayloadOffset, so that much tells whether there is one.
    std::vector<uint8_t> program(
        static_cast<size_t>(std::min<uint64_t>(kPayloadOffset, check.fileSize)));
    PeImage pe;
    if (!image->ReadAt(0, program.data(), program.size(), &check.failure) ||
        !CheckProgramImage(imagePath, program.data(), program.size(), check.fileSize, &pe,
                           &check.failure)) {
        return check;
    }
    check.machine = pe.machine;
    check.subsystem = pe.subsystem;
    check.imageEnd = pe.imageEnd;
    // This needs imageEnd within the bytes read, so it has to follow CheckProgramImage. Nonzero
    // padding is only noted in the report and does not fail the check.
    check.paddingIsZero = AllZero(program.data() + pe.imageEnd, program.size() - pe.imageEnd);
    check.reached = PackageCheck::kProgram;

    // The table: the one the program image carries, read from its own section, unless given;
    // an image of a launcher older than that section is checked against the expected table.
    const PackageTable* given = options.table.rows != nullptr ? &options.table : nullptr;
    // A table in options.table takes precedence. When expectedTable stands in for a missing
    // section, the comparison below sets that table against its own copy.
    if (given == nullptr && options.expectedTable != nullptr && !HasTableSection(pe)) {
        given = options.expectedTable;
    }
    if (given != nullptr) {
        check.table.rows.assign(given->rows, given->rows + given->count);
    } else if (ReadCarriedTable(imagePath, program.data(), program.size(), pe, &check.table,
                                &check.failure)) {
        check.tableCarried = true;
    } else {
        return check;
    }
    if (options.expectedTable != nullptr) {
        check.failure = CarriedTableDifference(check.table.View(), *options.expectedTable,
                                               options.expectedTableName);
        if (!check.failure.empty()) return check;
    }
    const PackageTable table = check.table.View();
    // Starts each file with no bytes received and -1 for no difference; the walker fills these
    // entries in by row.
    check.files.assign(table.count, FileCheck{0, -1});

    std::vector<std::string> folderPaths;
    if (!packageFolder.empty() &&
        !CheckPackageFolder(packageFolder, table, &folderPaths, &check.failure)) {
        check.failure = "package folder: " + check.failure;
        return check;
    }
    check.comparedWithFolder = !packageFolder.empty();
    // Start comes before any Take, and after the table and folder checks, so a failure there never
    // starts the sink. A bad zlib header, however, is found only after the sink has started.
    if (options.sink != nullptr && !options.sink->Start(table, &check.failure)) return check;

    // A file that ends exactly at kPayloadOffset, or earlier, has no payload; one byte more gives
    // the "got 1" message.
    if (check.fileSize < uint64_t{kPayloadOffset} + 2) {
        check.failure = check.fileSize <= kPayloadOffset
                            ? "no payload: the file ends at byte " + Size(check.fileSize) +
                                  ", expected a zlib stream from byte " + Size(kPayloadOffset)
                            : "payload: the zlib header is cut short: expected 2 bytes at " +
                                  Size(kPayloadOffset) + ", got 1";
        return check;
    }
    if (!image->ReadAt(kPayloadOffset, check.header, 2, &check.failure)) return check;
    std::string why;
    // Tested ahead of inflation so that the message can name the faulty field and both bytes.
    // InflatePayload reads again from kPayloadOffset, so these two bytes still reach zlib.
    if (!ZlibHeaderValid(check.header[0], check.header[1], &why)) {
        char text[300];
        snprintf(text, sizeof text,
                 "payload: zlib header at %u: expected 78 9C, got %02X %02X (%s)", kPayloadOffset,
                 check.header[0], check.header[1], why.c_str());
        check.failure = text;
        return check;
    }
    // Set before inflating, so the report lists the files even when inflation fails partway.
    check.reached = PackageCheck::kInflated;

    // Built even without a package folder, but then the walker gets a null pointer and never reads
    // from it.
    PackageFolderReader folder(table, folderPaths);
    StretchWalker walker(table, packageFolder.empty() ? nullptr : &folder, options.sink, &check);
    std::string zlibMessage;
    if (!InflatePayload(image, options, &walker, &check, &zlibMessage, &check.failure)) {
        return check;
    }
    // StreamFault needs streamEnd to find trailing bytes, and it also fills in the certificate
    // fields of `check`.
    check.streamEnd = kPayloadOffset + check.consumed;
    check.failure = StreamFault(image, table, pe, walker, zlibMessage, &check);
    return check;
}

PackageCheck CheckPackageFile(const std::string& imagePath, const std::string& packageFolder,
                              InflatedSink* sink) {
    FileSource file;
    PackageCheck check;
    // On a failed open, only `failure` is set before returning; the path and size are not
    // recorded.
    if (!file.Open(imagePath, &check.failure)) return check;
    CheckOptions options;
    options.packageFolder = packageFolder;
    options.sink = sink;
    return CheckPackage(&file, imagePath, options);
}

std::string FormatPackageReport(const PackageCheck& check) {
    const PackageTable table = check.table.View();
    std::string out;
    if (check.reached == PackageCheck::kUnread) {
        Appendf(&out, "FAILED: %s\n", check.failure.c_str());
        return out;
    }
    Appendf(&out, "Package image %s, %llu bytes\n\n", check.imagePath.c_str(),
            static_cast<unsigned long long>(check.fileSize));
    if (check.reached == PackageCheck::kOpened) {
        Appendf(&out, "FAILED: %s\n", check.failure.c_str());
        return out;
    }
    Appendf(&out, "  program image  PE32 %s, %s subsystem, %u bytes, padded to %u%s\n",
            PeMachineName(check.machine).c_str(), SubsystemName(check.subsystem).c_str(),
            check.imageEnd, kPayloadOffset,
            check.paddingIsZero ? " with zeros" : " (padding not all zeros; it is never read)");
    // The check can stop before a table was obtained, with `reached` already at kProgram, so the
    // rows may be missing here.
    if (table.rows != nullptr) {
        Appendf(&out, "  package table  %s: %d rows, %llu bytes (%s)\n",
                check.tableCarried ? "carried by the program image"
                                   : "given, not read from the program image",
                table.count, static_cast<unsigned long long>(table.Total()),
                IsBuiltInTable(table) ? "the built-in table" : "not the built-in table");
    }
    // The header bytes and per-file results printed below exist only once the check got past the
    // zlib header.
    if (check.reached == PackageCheck::kProgram) {
        Appendf(&out, "\nFAILED: %s\n", check.failure.c_str());
        return out;
    }

    bool defaultHeader = check.header[0] == 0x78 && check.header[1] == 0x9C;
    Appendf(&out, "  payload        zlib stream at %u, header %02X %02X%s\n", kPayloadOffset,
            check.header[0], check.header[1],
            defaultHeader ? " (default level, 32 KiB window)"
                          : " (not the default level; still readable)");
    // The end is printed only for a stream that finished; otherwise `consumed` merely tells where
    // inflate stopped.
    if (check.zlibResult == Z_STREAM_END) {
        Appendf(&out, "                 %llu bytes, ends at byte %llu\n",
                static_cast<unsigned long long>(check.consumed),
                static_cast<unsigned long long>(check.streamEnd));
    }
    if (check.signed_) {
        Appendf(&out,
                "  signature      Authenticode certificate table at %u, %u bytes\n"
                "                 (revision 0x%04x, type %u%s), after the stream and %llu\n"
                "                 zero bytes that align it\n",
                check.certificateOffset, check.certificateSize, check.certificateRevision,
                check.certificateType, check.certificateType == 2 ? ": PKCS#7 signed data" : "",
                static_cast<unsigned long long>(check.certificateOffset - check.streamEnd));
    }

    int width = 14;  // wide enough for the built-in table's names
    for (int i = 0; i < table.count; ++i) {
        width = std::max(width, static_cast<int>(strlen(table.rows[i].name)));
    }
    Appendf(&out, "\n   #  %-*s %10s  %-19s %s\n", width, "file", "size", "inflated bytes",
            check.comparedWithFolder ? "stream and folder" : "stream");
    uint64_t start = 0;
    for (int i = 0; i < table.count; ++i) {
        const PayloadEntry& entry = table.rows[i];
        const FileCheck& file = check.files[i];
        char status[120];
        // A difference outranks the byte count, so a file of full length can still be shown as
        // differing. An empty file always counts as complete, even if the stream stopped before
        // its place. With 40 of 100 bytes received, the status reads "CUT SHORT at byte 40", the
        // first one missing.
        if (file.firstDifference >= 0) {
            snprintf(status, sizeof status, "DIFFERS from the folder at byte %lld",
                     static_cast<long long>(file.firstDifference));
        } else if (file.received == entry.size) {
            snprintf(status, sizeof status, "%s",
                     entry.size == 0            ? "complete (empty)"
                     : check.comparedWithFolder ? "complete, same"
                                                : "complete");
        } else if (file.received > 0) {
            snprintf(status, sizeof status, "CUT SHORT at byte %u", file.received);
        } else {
            snprintf(status, sizeof status, "MISSING");
        }
        // The range includes its last byte: 10 bytes from 100 print as 100..109. For an empty file
        // nothing is subtracted, so 110 prints as 110..110 and not with an end below its start.
        Appendf(&out, "  %2d  %-*s %10u  %8llu..%-9llu %s\n", i, width, entry.name, entry.size,
                static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(start + entry.size - (entry.size ? 1 : 0)), status);
        start += entry.size;
    }
    Appendf(&out, "      %-*s %10llu\n", width, "total", static_cast<unsigned long long>(start));

    if (check.ok()) {
        Appendf(&out,
                "\nOK%s: the payload inflates to the %d files of the table, Adler-32 %08x "
                "matches%s\n",
                check.signed_ ? " (signed)" : "", table.count, check.adler,
                check.comparedWithFolder ? ";\n    every file equals the package folder's" : "");
    } else {
        Appendf(&out, "\nFAILED: %s\n", check.failure.c_str());
    }
    return out;
}
