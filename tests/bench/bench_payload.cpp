/*
 * Builds a benchmark case on disk: a generator makes repeatable payload bytes, deflate packs them
 * into one zlib stream, and the stream lands behind zero padding in an image file. MakeBenchCase
 * has to come first because the path helpers and the table derive from its fields;
 * PrepareBenchCase then makes the folders and fills in compressedSize, and RemoveBenchCase undoes
 * both. Payload, input and output pass through in fixed chunks, so writing an image takes the same
 * memory at any size, while reading the stream back holds it whole.
 */
#include "bench_payload.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "bench_steps.h"

namespace {

// Selects the unscaled table and divides in ScaledTable, so it must equal the sum of the sizes in
// kPayloadFiles.
const uint32_t kPackageInflatedSize = 1222194;
// Part of the payload's definition: GeneratePayloadBytes cuts its last run at the end of each
// chunk, so another value changes the bytes that follow. It must stay at least 4096, as the
// padding is written from a buffer of this size.
const size_t kChunkSize = 1 << 16;

// 64-bit linear congruential generator (Knuth's MMIX constants); the top bits are the good ones.
uint64_t NextRandom(uint64_t* state) {
    *state = *state * 6364136223846793005ull + 1442695040888963407ull;
    // Leaves 31 bits, which the shifts and masks of the callers count on.
    return *state >> 33;
}

// Lines of the kind found in setup scripts and cabinet listings: they repeat, but each copy
// carries a different number, so the compressor finds long matches without trivial runs.
const char* const kPhrases[] = {
    "[Components] Program Files\\Common Files\\Shared\\",
    "RegisterServer=YES; SelfRegister=NO; Version=",
    "This file is part of the installation and must not be removed. Build ",
    "<component name=\"Core\" size=\"",
    "IDS_STATUS_COPYING=Copying files to your computer... ",
    "Setup has detected a previous version of the program on this machine, entry ",
    "\r\n; -------------------------------------------------------------- ",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{",
};
const int kPhraseCount = sizeof kPhrases / sizeof kPhrases[0];

}  // namespace

BenchCase MakeBenchCase(const std::string& label, uint64_t inflatedSize,
                        const std::string& dataDir) {
    BenchCase benchCase;
    benchCase.label = label;
    benchCase.root = dataDir + "/" + label;
    benchCase.table = ScaledTable(inflatedSize);
    // Decided by size alone, the same test by which ScaledTable returns the rows unscaled.
    benchCase.isPackageTable = inflatedSize == kPackageInflatedSize;
    benchCase.inflatedSize = inflatedSize;
    // Stays 0 until WritePackageImage has run.
    benchCase.compressedSize = 0;
    return benchCase;
}

std::string ImagePath(const BenchCase& benchCase) {
    return benchCase.root + "/C/Downloads/package.exe";
}

std::string WorkDirPath(const BenchCase& benchCase) {
    return benchCase.root + "/C/WINDOWS/qobrutmp";
}

std::string SpoolPath(const BenchCase& benchCase) {
    return benchCase.root + "/C/WINDOWS/qobrutmpunz";
}

bool PrepareBenchCase(BenchCase* benchCase) {
    const std::string& root = benchCase->root;
    // Parents come before children, since mkdir makes one level at a time; dataDir itself must
    // exist. Results are ignored because a folder may be left from an earlier run, and one that is
    // really missing makes the image's fopen fail.
    for (const std::string& dir : {root, root + "/C", root + "/C/Downloads", root + "/C/WINDOWS"}) {
        mkdir(dir.c_str(), 0700);
    }
    return WritePackageImage(benchCase, ImagePath(*benchCase));
}

void RemoveBenchCase(const BenchCase& benchCase) {
    RemoveOutputs(WorkDirPath(benchCase), benchCase.table, SpoolPath(benchCase));
    unlink(ImagePath(benchCase).c_str());
    const std::string& root = benchCase.root;
    // Children come before parents, because rmdir takes only empty folders. A folder that still
    // holds something stays, and so do its parents.
    for (const std::string& dir : {root + "/C/Downloads", root + "/C/WINDOWS", root + "/C", root}) {
        rmdir(dir.c_str());
    }
}

std::vector<PayloadEntry> ScaledTable(uint64_t inflatedSize) {
    std::vector<PayloadEntry> table(kPayloadFiles, kPayloadFiles + kPayloadFileCount);
    if (inflatedSize == kPackageInflatedSize) return table;
    uint64_t assigned = 0;
    for (int i = 0; i + 1 < kPayloadFileCount; ++i) {  // ends before the last row
        // The product is computed in 64 bits and rounded down: for 1 MiB, a row of 100000 bytes
        // becomes 100000 * 1048576 / 1222194 = 85794.
        table[i].size =
            static_cast<uint32_t>(kPayloadFiles[i].size * inflatedSize / kPackageInflatedSize);
        assigned += table[i].size;
    }
    table[kPayloadFileCount - 1].size = static_cast<uint32_t>(inflatedSize - assigned);
    return table;
}

void GeneratePayloadBytes(uint64_t* state, unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count) {  // ends when `count` bytes are out
        uint64_t pick = NextRandom(state);
        // Runs last 64 to 1023 bytes, less where `count` ends first.
        size_t length = 64 + pick % 960;
        if (length > count - done) length = count - done;
        // One bit of the pick chooses the kind of run, so about half of them are text.
        if (pick & 0x80000) {
            // A run of text: phrases with numbers, compressing about tenfold.
            char line[160];
            size_t filled = 0;
            while (filled < length) {  // ends when the run is full
                uint64_t choice = NextRandom(state);
                int n = snprintf(line, sizeof line, "%s%u\n", kPhrases[choice % kPhraseCount],
                                 static_cast<unsigned>(choice >> 8) % 100000);
                // The longest phrase with five digits fits in `line`, so n is the true length; the
                // last line of a run is cut to what is left.
                size_t take = static_cast<size_t>(n) < length - filled ? n : length - filled;
                memcpy(out + done + filled, line, take);
                filled += take;
            }
        } else {
            // A run of binary-looking bytes of 5 bits of entropy each, compressing to ~2/3.
            for (size_t k = 0; k < length; ++k) {  // ends after the run's last byte
                // 31 bits shifted by 26 leave 0 to 31, giving bytes from 0x30 to 0x4F.
                out[done + k] = static_cast<unsigned char>(0x30 + (NextRandom(state) >> 26));
            }
        }
        done += length;
    }
}

bool WritePackageImage(BenchCase* benchCase, const std::string& imagePath) {
    FILE* image = fopen(imagePath.c_str(), "wb");
    if (image == NULL) return false;
    std::vector<unsigned char> in(kChunkSize), out(kChunkSize);
    memset(out.data(), 0, kChunkSize);
    bool ok = true;
    // Whole blocks of 4096 are written, so the stream starts at kPayloadOffset only if that is a
    // multiple of 4096.
    for (uint32_t padded = 0; padded < kPayloadOffset; padded += 4096) {  // ends at the offset
        ok = ok && fwrite(out.data(), 1, 4096, image) == 4096;
    }

    z_stream stream;
    memset(&stream, 0, sizeof stream);
    deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    uint64_t state = 0;
    uint64_t left = benchCase->inflatedSize;
    int flush = Z_NO_FLUSH;
    while (ok && flush != Z_FINISH) {  // ends after the stream's last block is out
        size_t take = left < kChunkSize ? static_cast<size_t>(left) : kChunkSize;
        GeneratePayloadBytes(&state, in.data(), take);
        left -= take;
        // The last chunk must carry Z_FINISH, or the stream would lack its end and checksum. An
        // empty payload gets it in the first round and still yields a valid stream.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(take);
        do {  // ends when deflate leaves output space unused: all input taken
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(kChunkSize);
            deflate(&stream, flush);
            size_t produced = kChunkSize - stream.avail_out;
            ok = ok && fwrite(out.data(), 1, produced, image) == produced;
        } while (ok && stream.avail_out == 0);
    }
    benchCase->compressedSize = stream.total_out;
    deflateEnd(&stream);
    // fclose runs first so that the file is closed after a failure too, and its result counts
    // because buffered bytes may fail to reach the disk only here.
    return fclose(image) == 0 && ok;
}

std::vector<unsigned char> ReadCompressedPayload(const std::string& imagePath) {
    std::vector<unsigned char> payload;
    FILE* image = fopen(imagePath.c_str(), "rb");
    if (image == NULL) return payload;
    if (fseek(image, 0, SEEK_END) == 0) {
        long length = ftell(image);
        // An image without a stream, or a -1 from ftell, fails this test and leaves the vector
        // empty.
        if (length > static_cast<long>(kPayloadOffset) &&
            fseek(image, kPayloadOffset, SEEK_SET) == 0) {
            payload.resize(length - kPayloadOffset);
            if (fread(payload.data(), 1, payload.size(), image) != payload.size()) payload.clear();
        }
    }
    fclose(image);
    return payload;
}
