#include "image/inflation.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "io/number_text.h"
#include "pe/byte_view.h"

namespace {

// Size of both the input and the output buffer, so memory stays bounded however far the stream
// expands.
const size_t kPieceSize = 64 * 1024;

const size_t kCheckValueSize = 4;
const int kDeflateWindowBits = 15;  // the largest window; a header asks for at most this

// Names inflated byte `offset` as "file k "name", byte j (inflated byte n)".
std::string NameByte(const PackageTable& table, uint64_t offset) {
    // Running sum of the sizes before `row`. With sizes 10, 0 and 5, offset 10 is byte 0 of file
    // 2: the empty file 1 spans no offset and is never named.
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

// The payload as a sequence of bytes read from the image in pieces, from kPayloadOffset on.
class PayloadInput {
  public:
    explicit PayloadInput(ByteSource* image) : m_image(image), m_piece(kPieceSize) {}

    // Makes z->next_in/avail_in hold unread bytes when none are left and the image has more.
    // Returns false with *error set when the image cannot be read.
    bool Refill(z_stream* z, std::string* error) {
        // Unread bytes must be used up first, because a new piece overwrites the buffer they lie
        // in. At the end of the image this still returns true, and callers recognize the end by
        // avail_in staying 0.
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
    // The four bytes may straddle two pieces, say three at the end of one and the last at the
    // start of the next, hence the loop.
    while (have < kCheckValueSize) {
        if (!input->Refill(z, stopped)) return false;
        if (z->avail_in == 0) break;  // the image ends inside the check value
        size_t take = std::min<size_t>(kCheckValueSize - have, z->avail_in);
        memcpy(stored + have, z->next_in, take);
        z->next_in += take;
        z->avail_in -= static_cast<uInt>(take);
        have += take;
    }
    // Bytes of an incomplete check value count as consumed too, though storedAdler is then left
    // unset.
    check->consumed += have;
    check->checkValueRead = have == kCheckValueSize;
    if (check->checkValueRead) Read32BigEndian(ByteView{stored, have}, 0, &check->storedAdler);
    return true;
}

}  // namespace

bool StretchWalker::Take(const uint8_t* data, size_t size, std::string* error) {
    // Cuts the data at row boundaries. With rows of 10, 0 and 5 bytes, a first call with 12 bytes
    // gives 10 to row 0, steps over the empty row 1 and gives 2 to row 2; the next call resumes
    // there. Bytes past the last row are dropped without an error, as the caller counts them in
    // check->inflated.
    while (size > 0 && m_row < m_table.count) {
        uint64_t rowEnd = m_rowStart + m_table.rows[m_row].size;
        if (m_position == rowEnd) {
            m_rowStart = rowEnd;
            ++m_row;
            continue;
        }
        size_t piece = static_cast<size_t>(std::min<uint64_t>(size, rowEnd - m_position));
        FileCheck& file = m_check->files[m_row];
        // The folder is read even after a difference was found, which keeps its reads in step with
        // the stream; just the comparison is skipped.
        if (m_folder != nullptr) {
            m_expected.resize(piece);
            if (!m_folder->Read(m_row, m_expected.data(), piece, error)) {
                *error = "package folder: " + *error;
                return false;
            }
            if (file.firstDifference < 0) {
                auto differs = std::mismatch(data, data + piece, m_expected.data()).first;
                if (differs != data + piece) {
                    // `received` does not include this piece yet, so it is the piece's offset
                    // within the file, as m_position is within the whole stream.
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

bool InflatePayload(ByteSource* image, uint64_t surplusLimit, StretchWalker* walker,
                    PackageCheck* check, std::string* zlibMessage, std::string* stopped) {
    // The Adler-32 of no bytes, which is 1 and not 0.
    check->adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
    z_stream z = {};
    // Negative window bits select raw deflate: zlib then neither parses the header nor verifies
    // the check value. Both are handled here, so that the stored and the computed Adler-32 can be
    // reported side by side.
    if (inflateInit2(&z, -kDeflateWindowBits) != Z_OK) {
        check->zlibResult = Z_MEM_ERROR;
        return true;
    }
    PayloadInput input(image);
    std::vector<uint8_t> out(kPieceSize);
    uint64_t limit = check->table.View().Total() + surplusLimit;
    // The header was read and checked before.
    bool ok = input.Refill(&z, stopped);
    if (ok) {
        // The first piece starts at the header. The caller has made sure that the image holds both
        // header bytes, so avail_in cannot wrap.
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
        // Z_OK also covers a full output buffer, with more output to come on the next turn. Once
        // the input is used up and nothing more can be produced, inflate returns Z_BUF_ERROR,
        // which ends the loop.
        result = inflate(&z, Z_NO_FLUSH);
        size_t got = out.size() - z.avail_out;
        check->adler =
            static_cast<uint32_t>(adler32(check->adler, out.data(), static_cast<uInt>(got)));
        check->inflated += got;
        ok = walker->Take(out.data(), got, stopped);
        // Tested after each output piece, so the stop can come up to 64 KiB beyond the limit. A
        // stream that ends in this very piece is not cut off but reported by its exact surplus.
        if (result == Z_OK && check->inflated > limit) {
            check->surplusLimitReached = true;
            break;
        }
    }
    // total_in leaves out the header, which was skipped by hand: 1000 bytes of deflate data give
    // 1002 here, and a complete check value had already no part in it; ReadCheckValue then makes
    // it 1006.
    check->consumed = kZlibHeaderSize + z.total_in;
    if (ok && result == Z_STREAM_END) {
        ok = ReadCheckValue(&input, &z, check, stopped);
        // Raw inflate has reported success by now, so the codes zlib gives for a missing or wrong
        // check value in a full zlib stream are set here.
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
        snprintf(text, sizeof text,
                 "Adler-32 check value: expected %08x (stored in the stream), got %08x (of the "
                 "inflated bytes)%s",
                 check.storedAdler, check.adler,
                 check.comparedWithFolder
                     ? ""
                     : "; verify with --package DIR (the package folder) names the first byte that "
                       "differs");
        return text;
    }
    if (inflated > total) {
        return "the stream inflates to " + DecimalText(inflated) + " bytes, expected " +
               DecimalText(total) + " (the table's sum): " + DecimalText(inflated - total) +
               " surplus bytes";
    }
    return "";
}
