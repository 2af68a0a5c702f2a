#include "image/check.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "io/number_text.h"
#include "package/carried_table.h"
#include "package/program_image.h"

namespace {

const size_t kPieceSize = 64 * 1024;

// The zlib stream: a two-byte header, raw deflate data, and the Adler-32 of the inflated bytes in
// four bytes, most significant first.
const uint64_t kZlibHeaderSize = 2;
const size_t kCheckValueSize = 4;
const int kDeflateWindowBits = 15;  // the largest window; a header asks for at most this

// The certificate table: a WIN_CERTIFICATE header (length, revision, type) and its data, starting
// at an offset aligned to 8.
namespace win_certificate {
const uint64_t kRevision = 4;
const uint64_t kType = 6;
const uint32_t kHeaderSize = 8;
}  // namespace win_certificate
const uint32_t kCertificateAlignment = 8;

// Whether the `size` bytes at `data` are all zero: the first is, and each equals the next (one
// library call, however long the padding).
bool AllZero(const uint8_t* data, size_t size) {
    return size == 0 || (data[0] == 0 && memcmp(data, data + 1, size - 1) == 0);
}

// Names inflated byte `offset` as "file k "name", byte j (inflated byte n)".
std::string NameByte(const PackageTable& table, uint64_t offset) {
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
    snprintf(text, sizeof text, "inflated byte %llu (past the table's %llu bytes)",
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(start));
    return text;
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

// Follows the inflated bytes through the table's stretches: counts each file's bytes, compares
// them with the folder's files and hands them to the sink.
class StretchWalker {
  public:
    StretchWalker(const PackageTable& table, PackageFolderReader* folder, InflatedSink* sink,
                  PackageCheck* check)
        : m_table(table), m_folder(folder), m_sink(sink), m_check(check) {}

    // Takes the next `size` inflated bytes. Returns false with *error set when the folder
    // cannot be read or the sink refuses.
    bool Take(const uint8_t* data, size_t size, std::string* error) {
        while (size > 0 && m_row < m_table.count) {
            uint64_t rowEnd = m_rowStart + m_table.rows[m_row].size;
            if (m_position == rowEnd) {
                m_rowStart = rowEnd;
                ++m_row;
                continue;
            }
            size_t piece = static_cast<size_t>(std::min<uint64_t>(size, rowEnd - m_position));
            FileCheck& file = m_check->files[m_row];
            if (m_folder != nullptr) {
                m_expected.resize(piece);
                if (!m_folder->Read(m_row, m_expected.data(), piece, error)) {
                    *error = "package folder: " + *error;
                    return false;
                }
                if (file.firstDifference < 0) {
                    auto differs = std::mismatch(data, data + piece, m_expected.data()).first;
                    if (differs != data + piece) {
                        file.firstDifference = file.received + (differs - data);
                        if (m_firstDifference < 0) {
                            m_firstDifference = static_cast<int64_t>(m_position) + (differs - data);
                        }
                    }
                }
            }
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
    PackageTable m_table;
    PackageFolderReader* m_folder;
    InflatedSink* m_sink;
    PackageCheck* m_check;
    int m_row = 0;
    uint64_t m_rowStart = 0;
    uint64_t m_position = 0;
    int64_t m_firstDifference = -1;
    std::vector<uint8_t> m_expected;
};

// The payload as a sequence of bytes read from the image in pieces, from kPayloadOffset on.
class PayloadInput {
  public:
    explicit PayloadInput(ByteSource* image) : m_image(image), m_piece(kPieceSize) {}

    // Makes z->next_in/avail_in hold unread bytes when none are left and the image has more.
    // Returns false with *error set when the image cannot be read.
    bool Refill(z_stream* z, std::string* error) {
        if (z->avail_in > 0 || m_next >= m_image->Size()) return true;
        size_t piece =
            static_cast<size_t>(std::min<uint64_t>(kPieceSize, m_image->Size() - m_next));
        if (!m_image->ReadAt(m_next, m_piece.data(), piece, error)) return false;
        z->next_in = m_piece.data();
        z->avail_in = static_cast<uInt>(piece);
        m_next += piece;
        return true;
    }

  private:
    ByteSource* m_image;
    std::vector<uint8_t> m_piece;
    uint64_t m_next = kPayloadOffset;
};

// Takes the check value that follows the deflate data from the input, as far as the image holds
// it, and records it in *check. Returns false with *stopped set when the image cannot be read.
bool ReadCheckValue(PayloadInput* input, z_stream* z, PackageCheck* check, std::string* stopped) {
    uint8_t stored[kCheckValueSize];
    size_t have = 0;
    while (have < kCheckValueSize) {
        if (!input->Refill(z, stopped)) return false;
        if (z->avail_in == 0) break;  // the image ends inside the check value
        size_t take = std::min<size_t>(kCheckValueSize - have, z->avail_in);
        memcpy(stored + have, z->next_in, take);
        z->next_in += take;
        z->avail_in -= static_cast<uInt>(take);
        have += take;
    }
    check->consumed += have;
    check->checkValueRead = have == kCheckValueSize;
    if (check->checkValueRead) {
        check->storedAdler = static_cast<uint32_t>(stored[0]) << 24 |
                             static_cast<uint32_t>(stored[1]) << 16 |
                             static_cast<uint32_t>(stored[2]) << 8 | stored[3];
    }
    return true;
}

// Inflates the deflate data that follows the zlib header, until it ends, fails, runs out of input
// or reaches the surplus limit past the table, computing the Adler-32 of what it delivers; then
// takes the stored check value. Records the outcome in *check, *zlibMessage holding zlib's text
// for corrupted deflate data. Returns false with *stopped set when reading the image, the folder
// or the sink failed first.
bool InflatePayload(ByteSource* image, const CheckOptions& options, StretchWalker* walker,
                    PackageCheck* check, std::string* zlibMessage, std::string* stopped) {
    check->adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
    z_stream z = {};
    if (inflateInit2(&z, -kDeflateWindowBits) != Z_OK) {
        check->zlibResult = Z_MEM_ERROR;
        return true;
    }
    PayloadInput input(image);
    std::vector<uint8_t> out(kPieceSize);
    uint64_t limit = check->table.View().Total() + options.surplusLimit;
    // The header was read and checked before.
    bool ok = input.Refill(&z, stopped);
    if (ok) {
        z.next_in += kZlibHeaderSize;
        z.avail_in -= static_cast<uInt>(kZlibHeaderSize);
    }
    int result = Z_OK;
    // Ends at the deflate data's end, an error, or when the input is used up without an end
    // (Z_BUF_ERROR).
    while (result == Z_OK && ok) {
        if (!input.Refill(&z, stopped)) {
            ok = false;
            break;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = inflate(&z, Z_NO_FLUSH);
        size_t got = out.size() - z.avail_out;
        check->adler =
            static_cast<uint32_t>(adler32(check->adler, out.data(), static_cast<uInt>(got)));
        check->inflated += got;
        ok = walker->Take(out.data(), got, stopped);
        if (result == Z_OK && check->inflated > limit) {
            check->surplusLimitReached = true;
            break;
        }
    }
    check->consumed = kZlibHeaderSize + z.total_in;
    if (ok && result == Z_STREAM_END) {
        ok = ReadCheckValue(&input, &z, check, stopped);
        if (!check->checkValueRead) {
            result = Z_BUF_ERROR;
        } else if (check->storedAdler != check->adler) {
            result = Z_DATA_ERROR;
        }
    } else if (result != Z_OK && result != Z_BUF_ERROR && z.msg != nullptr) {
        *zlibMessage = z.msg;
    }
    check->zlibResult = result;
    (void)inflateEnd(&z);
    return ok;
}

// Reads what follows the stream as the certificate table the image names, recording it in
// *check. Returns "" when it is exactly that table (at most the few zero bytes that align it to 8
// in between); otherwise the fault, one line.
std::string ReadCertificateTrailer(ByteSource* image, const PeImage& pe, PackageCheck* check) {
    uint64_t streamEnd = check->streamEnd;
    char text[300];
    snprintf(text, sizeof text, "%llu bytes follow the stream (from offset %llu)",
             static_cast<unsigned long long>(image->Size() - streamEnd),
             static_cast<unsigned long long>(streamEnd));
    std::string why = text;
    if (pe.securitySize == 0) return why;
    uint64_t certificateEnd = uint64_t{pe.securityOffset} + pe.securitySize;
    if (pe.securityOffset < streamEnd || certificateEnd != image->Size() ||
        pe.securityOffset - streamEnd >= kCertificateAlignment) {
        snprintf(text, sizeof text,
                 "; the certificate table the image names (offset %u, %u bytes) is not what "
                 "follows",
                 pe.securityOffset, pe.securitySize);
        return why + text;
    }
    uint8_t gap[kCertificateAlignment] = {};
    size_t gapSize = static_cast<size_t>(pe.securityOffset - streamEnd);
    if (!image->ReadAt(streamEnd, gap, gapSize, &why)) return why;
    if (!AllZero(gap, gapSize))
        return why + "; the bytes before the certificate table are not zero";
    if (pe.securitySize < win_certificate::kHeaderSize) {
        return why + "; the certificate table is shorter than its 8-byte header";
    }
    uint8_t header[win_certificate::kHeaderSize];
    if (!image->ReadAt(pe.securityOffset, header, sizeof header, &why)) return why;
    check->signed_ = true;
    check->certificateOffset = pe.securityOffset;
    check->certificateSize = pe.securitySize;
    check->certificateRevision = static_cast<uint16_t>(
        header[win_certificate::kRevision] | (header[win_certificate::kRevision + 1] << 8));
    check->certificateType = static_cast<uint16_t>(header[win_certificate::kType] |
                                                   (header[win_certificate::kType + 1] << 8));
    return "";
}

// The first fault of an inflated payload, in the order the bytes arrive; "" when the stream is
// sound up to its end.
std::string StreamFault(const PackageTable& table, const StretchWalker& walker,
                        const std::string& zlibMessage, const PackageCheck& check) {
    uint64_t total = table.Total();
    int result = check.zlibResult;
    uint64_t inflated = check.inflated;
    bool checkValueDiffers = check.checkValueRead && check.storedAdler != check.adler;
    if (walker.firstDifference() >= 0) {
        return "contents differ from the package folder at " +
               NameByte(table, static_cast<uint64_t>(walker.firstDifference()));
    }
    if (check.surplusLimitReached) {
        return "the stream inflates to more than " + DecimalText(inflated) + " bytes, expected " +
               DecimalText(total) + " (the table's sum): inflation stopped " +
               DecimalText(inflated - total) + " bytes past the table";
    }
    if (result == Z_BUF_ERROR && inflated < total) {
        return "the stream stops short after " + DecimalText(inflated) +
               " inflated bytes: first missing byte is " + NameByte(table, inflated);
    }
    if (result != Z_STREAM_END && result != Z_BUF_ERROR && !checkValueDiffers) {
        return "corrupted deflate data (zlib: " +
               (zlibMessage.empty() ? "error " + std::to_string(result) : zlibMessage) +
               ") after " + DecimalText(inflated) + " inflated bytes, at " +
               NameByte(table, inflated);
    }
    if (inflated < total) {
        return "the stream inflates to " + DecimalText(inflated) + " bytes, expected " +
               DecimalText(total) + ": first missing byte is " + NameByte(table, inflated);
    }
    if (result == Z_BUF_ERROR) {
        return "the stream is cut short after all " + DecimalText(inflated) +
               " inflated bytes: its Adler-32 check value is missing or incomplete";
    }
    if (checkValueDiffers) {
        char text[300];
        snprintf(
            text, sizeof text,
            "Adler-32 check value: expected %08x (stored in the stream), got %08x (of the "
            "inflated bytes)%s",
            check.storedAdler, check.adler,
            check.comparedWithFolder ? "" : "; give --package to find the first differing byte");
        return text;
    }
    if (inflated > total) {
        return "the stream inflates to " + DecimalText(inflated) + " bytes, expected " +
               DecimalText(total) + " (the table's sum): " + DecimalText(inflated - total) +
               " surplus bytes";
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
    check.paddingIsZero = AllZero(program.data() + pe.imageEnd, program.size() - pe.imageEnd);
    check.reached = PackageCheck::kProgram;

    // The table: the one the program image carries, read from its own section, unless given;
    // an image of a launcher older than that section is checked against the expected table.
    const PackageTable* given = options.table.rows != nullptr ? &options.table : nullptr;
    if (given == nullptr && options.expectedTable != nullptr && !HasTableSection(pe)) {
        given = options.expectedTable;
    }
    if (given != nullptr) {
        check.table.rows.assign(given->rows, given->rows + given->count);
    } else if (ReadCarriedTable(imagePath, program.data(), program.size(), pe, &check.table,
                                &check.failure)) {
        check.tableCarried = true;
    } else {
        if (!HasTableSection(pe)) check.failure += "; --table FILE checks it by FILE's table";
        return check;
    }
    if (options.expectedTable != nullptr) {
        check.failure = CarriedTableDifference(check.table.View(), *options.expectedTable,
                                               options.expectedTableName);
        if (!check.failure.empty()) return check;
    }
    const PackageTable table = check.table.View();
    check.files.assign(table.count, FileCheck{0, -1});

    std::vector<std::string> folderPaths;
    if (!packageFolder.empty() &&
        !CheckPackageFolder(packageFolder, table, &folderPaths, &check.failure)) {
        check.failure = "package folder: " + check.failure;
        return check;
    }
    check.comparedWithFolder = !packageFolder.empty();
    if (options.sink != nullptr && !options.sink->Start(table, &check.failure)) return check;

    if (check.fileSize < kPayloadOffset + kZlibHeaderSize) {
        check.failure = check.fileSize <= kPayloadOffset
                            ? "no payload: the file ends at byte " + DecimalText(check.fileSize) +
                                  ", expected a zlib stream from byte " +
                                  DecimalText(kPayloadOffset)
                            : "payload: the zlib header is cut short: expected 2 bytes at " +
                                  DecimalText(kPayloadOffset) + ", got 1";
        return check;
    }
    if (!image->ReadAt(kPayloadOffset, check.header, kZlibHeaderSize, &check.failure)) return check;
    std::string why;
    if (!ZlibHeaderValid(check.header[0], check.header[1], &why)) {
        char text[300];
        snprintf(text, sizeof text,
                 "payload: zlib header at %u: expected 78 9C, got %02X %02X (%s)", kPayloadOffset,
                 check.header[0], check.header[1], why.c_str());
        check.failure = text;
        return check;
    }
    check.reached = PackageCheck::kInflated;

    PackageFolderReader folder(table, folderPaths);
    StretchWalker walker(table, packageFolder.empty() ? nullptr : &folder, options.sink, &check);
    std::string zlibMessage;
    if (!InflatePayload(image, options, &walker, &check, &zlibMessage, &check.failure)) {
        return check;
    }
    check.streamEnd = kPayloadOffset + check.consumed;
    check.failure = StreamFault(table, walker, zlibMessage, check);
    // Only a stream sound to its end can be followed by a signature, so the trailer is read last
    // and a report shows a certificate table only behind a sound stream.
    if (check.failure.empty() && check.streamEnd < check.fileSize) {
        check.failure = ReadCertificateTrailer(image, pe, &check);
    }
    return check;
}

PackageCheck CheckPackageFile(const std::string& imagePath, const std::string& packageFolder,
                              InflatedSink* sink) {
    FileSource file;
    PackageCheck check;
    if (!file.Open(imagePath, &check.failure)) return check;
    CheckOptions options;
    options.packageFolder = packageFolder;
    options.sink = sink;
    return CheckPackage(&file, imagePath, options);
}
