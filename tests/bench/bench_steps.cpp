#include "bench_steps.h"

#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include "../../src/payload/pump_messages.h"
#include "../../src/payload/stream_inflater.h"

namespace {

const size_t kLargeBuffer = 1 << 20;

}  // namespace

bool UncompressToMemory(const std::vector<unsigned char>& compressed,
                        std::vector<unsigned char>* out) {
    uLongf length = out->size();
    int result = uncompress(out->data(), &length, compressed.data(), compressed.size());
    return result == Z_OK && length == out->size();
}

bool InflateInPiecesInMemory(const std::vector<unsigned char>& compressed, size_t piece) {
    std::vector<unsigned char> out(piece);
    z_stream stream = {};
    inflateInit(&stream);
    size_t consumed = 0;
    int result = Z_OK;
    while (result == Z_OK) {  // ends at the stream's end or on a fault
        if (stream.avail_in == 0) {
            size_t take =
                compressed.size() - consumed < piece ? compressed.size() - consumed : piece;
            if (take == 0) break;
            stream.next_in = const_cast<unsigned char*>(compressed.data()) + consumed;
            stream.avail_in = static_cast<uInt>(take);
            consumed += take;
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(piece);
        result = inflate(&stream, Z_NO_FLUSH);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

uint64_t ReadFileInPieces(const std::string& path, long offset, size_t piece) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == NULL) return 0;
    std::vector<unsigned char> buffer(piece);
    uint64_t total = 0;
    if (fseek(file, offset, SEEK_SET) == 0) {
        size_t got;
        while ((got = fread(buffer.data(), 1, piece, file)) > 0) total += got;  // ends at the end
    }
    fclose(file);
    return total;
}

void DrainMessages(uint64_t times) {
    for (uint64_t i = 0; i < times; ++i) PumpMessages();  // ends after `times` drains
}

bool WriteFileInPieces(const std::string& path, const unsigned char* data, uint64_t size,
                       size_t piece) {
    FILE* file = fopen(path.c_str(), "w+b");
    if (file == NULL) return false;
    bool ok = true;
    for (uint64_t done = 0; ok && done < size; done += piece) {  // ends after the last piece
        size_t take = size - done < piece ? static_cast<size_t>(size - done) : piece;
        ok = fwrite(data + done, 1, take, file) == take;
    }
    return fclose(file) == 0 && ok;
}

int InflateImage(const std::string& imagePath, const std::string& destinationPath) {
    FILE* source = fopen(imagePath.c_str(), "rb");
    if (source == NULL) return -100;
    FILE* destination = fopen(destinationPath.c_str(), "w+b");
    if (destination == NULL || fseek(source, kPayloadOffset, SEEK_SET) != 0) {
        fclose(source);
        if (destination != NULL) fclose(destination);
        return -100;
    }
    StreamInflater inflater;
    int result = inflater.Inflate(source, destination);
    fclose(source);
    fclose(destination);
    return result;
}

bool SplitPerByte(const std::string& spoolPath, const std::string& workDir,
                  const std::vector<PayloadEntry>& table) {
    FILE* spool = fopen(spoolPath.c_str(), "rb");
    if (spool == NULL) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < table.size(); ++i) {  // ends after the last row
        FILE* file = fopen((workDir + "/" + table[i].name).c_str(), "wb");
        if (file == NULL) {
            ok = false;
            break;
        }
        for (uint32_t j = 0; ok && j < table[i].size; ++j) {  // ends after the row's last byte
            unsigned char byte;
            ok = fread(&byte, 1, 1, spool) == 1 && fwrite(&byte, 1, 1, file) == 1;
        }
        fclose(file);
    }
    fclose(spool);
    return ok;
}

bool OnePassInflateToFiles(const std::string& imagePath, const std::string& workDir,
                           const std::vector<PayloadEntry>& table) {
    FILE* source = fopen(imagePath.c_str(), "rb");
    if (source == NULL) return false;
    if (fseek(source, kPayloadOffset, SEEK_SET) != 0) {
        fclose(source);
        return false;
    }
    std::vector<unsigned char> in(kLargeBuffer), out(kLargeBuffer);
    z_stream stream = {};
    inflateInit(&stream);
    int result = Z_OK;
    size_t row = 0;
    uint32_t rowLeft = table.empty() ? 0 : table[0].size;
    FILE* file = table.empty() ? NULL : fopen((workDir + "/" + table[0].name).c_str(), "wb");
    bool ok = table.empty() || file != NULL;
    while (ok && result == Z_OK) {  // ends at the stream's end or on the first fault
        if (stream.avail_in == 0) {
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(fread(in.data(), 1, kLargeBuffer, source));
            if (stream.avail_in == 0) break;
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(kLargeBuffer);
        result = inflate(&stream, Z_NO_FLUSH);
        size_t produced = kLargeBuffer - stream.avail_out;
        const unsigned char* next = out.data();
        while (ok && produced > 0) {  // ends when this piece is all written
            size_t take = produced < rowLeft ? produced : rowLeft;
            ok = fwrite(next, 1, take, file) == take;
            next += take;
            produced -= take;
            rowLeft -= static_cast<uint32_t>(take);
            while (ok && rowLeft == 0 && file != NULL) {  // ends at a row with bytes to come
                fclose(file);
                file = NULL;
                if (++row == table.size()) break;
                rowLeft = table[row].size;
                file = fopen((workDir + "/" + table[row].name).c_str(), "wb");
                ok = file != NULL;
            }
            if (file == NULL) break;  // surplus after the last row is not kept
        }
    }
    inflateEnd(&stream);
    if (file != NULL) fclose(file);
    fclose(source);
    return ok && result == Z_STREAM_END && row == table.size();
}

void RemoveOutputs(const std::string& workDir, const std::vector<PayloadEntry>& table,
                   const std::string& spoolPath) {
    for (const PayloadEntry& row : table) unlink((workDir + "/" + row.name).c_str());
    rmdir(workDir.c_str());
    unlink(spoolPath.c_str());
}
