#include "bench_steps.h"

#include <stdio.h>
#include <zlib.h>

#include <algorithm>

#include "payload/copy_bytes.h"
#include "payload/pump_messages.h"
#include "payload/stream_inflater.h"
#include "platform/win32.h"
#include "support/expected/expected_layout.h"

bool UncompressToMemory(const std::vector<unsigned char>& compressed,
                        std::vector<unsigned char>* out) {
    // Goes in as the room in `out` and comes back as the bytes written, so a stream that ends
    // early is caught by the length although zlib reports Z_OK.
    uLongf length = out->size();
    int result = uncompress(out->data(), &length, compressed.data(), compressed.size());
    return result == Z_OK && length == out->size();
}

bool InflateInPiecesInMemory(const std::vector<unsigned char>& compressed) {
    unsigned char out[kInflaterBufferSize];
    z_stream stream = {};
    (void)inflateInit(&stream);  // a failure shows as the stream not ending
    size_t consumed = 0;
    int result = Z_OK;
    while (result == Z_OK) {  // until the stream ends or fails
        // Refilled only once empty, because inflate may stop on a full output buffer with input
        // left over.
        if (stream.avail_in == 0) {
            size_t take = std::min<size_t>(compressed.size() - consumed, kInflaterBufferSize);
            // Input that runs out before the stream's end leaves result at Z_OK, which the return
            // value turns into false.
            if (take == 0) break;
            stream.next_in = const_cast<unsigned char*>(compressed.data()) + consumed;
            stream.avail_in = static_cast<uInt>(take);
            consumed += take;
        }
        stream.next_out = out;
        stream.avail_out = sizeof out;
        result = inflate(&stream, Z_NO_FLUSH);
    }
    (void)inflateEnd(&stream);
    return result == Z_STREAM_END;
}

// Reads to the end of the image rather than to a known length, so the total matches compressedSize
// only if nothing follows the payload. A failed open or seek gives 0.
uint64_t ReadPayloadInPieces(const BenchCase& benchCase) {
    FILE* file = fopen(ImagePath(benchCase).c_str(), "rb");
    if (file == NULL) return 0;
    unsigned char buffer[kInflaterBufferSize];
    uint64_t total = 0;
    if (fseek(file, kExpectedPayloadOffset, SEEK_SET) == 0) {
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) total += got;
    }
    (void)fclose(file);
    return total;
}

void DrainMessages(uint64_t times) {
    DWORD lastDrain = 0;
    for (uint64_t i = 0; i < times; ++i) {
        DWORD now = GetTickCount();
        if (i != 0 && now - lastDrain < kDrainIntervalMs) continue;
        lastDrain = now;
        PumpMessages();
    }
}

bool WriteFileInPieces(const std::string& path, const std::vector<unsigned char>& data,
                       size_t piece) {
    FILE* file = fopen(path.c_str(), "w+b");
    if (file == NULL) return false;
    if (piece == 0) piece = data.size();
    bool ok = true;
    // With 10000 bytes and a piece of 4096 the writes are 4096, 4096 and 1808 bytes.
    for (size_t done = 0; ok && done < data.size(); done += piece) {
        size_t take = std::min(data.size() - done, piece);
        ok = fwrite(data.data() + done, 1, take, file) == take;
    }
    // fclose comes first so that the file is closed even after a failed write; its result counts
    // because buffered bytes may reach the file only then.
    return fclose(file) == 0 && ok;
}

int InflateImage(const BenchCase& benchCase, bool intoFile) {
    FILE* source = fopen(ImagePath(benchCase).c_str(), "rb");
    FILE* destination = fopen(intoFile ? SpoolPath(benchCase).c_str() : "/dev/null", "w+b");
    // Stays when an open or the seek fails, and lies outside zlib's own codes, which run from -6
    // to 2.
    int result = -100;
    if (source != NULL && destination != NULL &&
        fseek(source, kExpectedPayloadOffset, SEEK_SET) == 0) {
        StreamInflater inflater;
        result = inflater.Inflate(source, destination);
    }
    if (source != NULL) (void)fclose(source);
    if (destination != NULL) (void)fclose(destination);
    return result;
}

bool SplitPerByte(const BenchCase& benchCase) {
    FILE* spool = fopen(SpoolPath(benchCase).c_str(), "rb");
    if (spool == NULL) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < benchCase.table.size(); ++i) {
        const PayloadEntry& row = benchCase.table[i];
        FILE* file = fopen((WorkDirPath(benchCase) + "/" + row.name).c_str(), "wb");
        bool refused = false;
        ok = file != NULL && CopyBytes(spool, file, row.size, &refused) == row.size;
        if (file != NULL) (void)fclose(file);
    }
    (void)fclose(spool);
    return ok;
}

bool OnePassToFiles(const BenchCase& benchCase) {
    const size_t kBuffer = 1 << 20;
    FILE* source = fopen(ImagePath(benchCase).c_str(), "rb");
    if (source == NULL) return false;
    std::vector<unsigned char> in(kBuffer), out(kBuffer);
    z_stream stream = {};
    (void)inflateInit(&stream);  // a failure shows as the stream not ending
    bool ok = fseek(source, kExpectedPayloadOffset, SEEK_SET) == 0;
    int result = Z_OK;
    size_t row = 0;                 // the next row to open
    FILE* file = NULL;              // the row being filled
    uint32_t rowLeft = 0;           // bytes still owed to it
    while (ok && result == Z_OK) {  // until the stream ends or fails
        if (stream.avail_in == 0) {
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(fread(in.data(), 1, kBuffer, source));
            if (stream.avail_in == 0) break;
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(kBuffer);
        result = inflate(&stream, Z_NO_FLUSH);
        const unsigned char* next = out.data();
        size_t produced = kBuffer - stream.avail_out;
        // One piece may span several rows and one row several pieces. With rows of 600000 and
        // 900000 bytes, a full first piece of 1048576 fills the first row and puts 448576 into the
        // second, which is still owed 451424.
        while (ok && produced > 0) {  // hands this piece out to the rows it covers
            if (file == NULL) {
                if (row == benchCase.table.size()) break;  // surplus after the last row
                rowLeft = benchCase.table[row].size;
                file = fopen((WorkDirPath(benchCase) + "/" + benchCase.table[row++].name).c_str(),
                             "wb");
                ok = file != NULL;
                // Goes back to the loop condition, so nothing is written to a file that failed to
                // open.
                continue;
            }
            size_t take = std::min<size_t>(produced, rowLeft);
            ok = fwrite(next, 1, take, file) == take;
            next += take;
            produced -= take;
            rowLeft -= static_cast<uint32_t>(take);
            if (rowLeft == 0) {
                ok = fclose(file) == 0 && ok;
                file = NULL;
            }
        }
    }
    // `row` advances when a file is opened, not when it is full, so the null `file` is what shows
    // that the last row was completed.
    bool filled = ok && result == Z_STREAM_END && row == benchCase.table.size() && file == NULL;
    (void)inflateEnd(&stream);
    if (file != NULL) (void)fclose(file);
    (void)fclose(source);
    return filled;
}
