/*
 * Lays out the input of an extraction benchmark on disk and clears it away again. MakeBenchCase
 * only calculates the table and sizes. WriteBenchCase then creates the folders and streams
 * generated file contents through one deflate stream into the image, and the compressed size is
 * known only after that. The path functions derive every location from the case's root, so writing
 * and removal agree on where things are.
 */
#include "bench_case.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "support/expected/expected_layout.h"
#include "support/win32_fake/fake_win32.h"
#include "support/package/package_content.h"
#include "support/package/package_data.h"

namespace {

// 64 KiB, the size of both the input and the output buffer, which live on the stack.
const size_t kPiece = 1 << 16;

// Hands `size` bytes at `data` to `stream` and writes whatever it puts out to `image`;
// Z_FINISH also writes the rest of the stream. Returns false when a write fails.
bool DeflateInto(z_stream* stream, unsigned char* data, size_t size, int flush, FILE* image) {
    // The stream keeps its state between calls, so successive pieces form one zlib stream. If the
    // output fills the buffer exactly, the loop runs once more; that round may produce 0 bytes,
    // which fwrite confirms as 0.
    unsigned char out[kPiece];
    stream->next_in = data;
    stream->avail_in = static_cast<uInt>(size);
    do {  // until deflate leaves output space unused: it has taken all the input
        stream->next_out = out;
        stream->avail_out = sizeof out;
        (void)deflate(stream, flush);  // with valid arguments it only reports progress
        size_t produced = sizeof out - stream->avail_out;
        if (fwrite(out, 1, produced, image) != produced) return false;
    } while (stream->avail_out == 0);
    return true;
}

}  // namespace

BenchCase MakeBenchCase(uint64_t sizeMiB, const std::string& dataDir) {
    BenchCase benchCase;
    benchCase.label = sizeMiB == 0 ? "package" : std::to_string(sizeMiB) + "MiB";
    benchCase.root = dataDir + "/" + benchCase.label;
    benchCase.table.assign(kPayloadFiles, kPayloadFiles + kPayloadFileCount);
    benchCase.isPackageTable = sizeMiB == 0;
    // The offset just past the last row is the sum of all the sizes.
    uint64_t packageSize = RowOffset(kPayloadFiles, kPayloadFileCount);
    benchCase.inflatedSize = sizeMiB == 0 ? packageSize : sizeMiB << 20;
    benchCase.compressedSize = 0;
    if (sizeMiB != 0) {
        uint64_t assigned = 0;
        for (int row = 0; row + 1 < kPayloadFileCount; ++row) {
            // The product is formed in 64 bits before the division, which rounds down. A row
            // holding a quarter of the package gets 262144 of the 1048576 bytes of a 1 MiB case.
            // Rounding down also keeps the sum within the total, so the subtraction for the last
            // row cannot wrap.
            benchCase.table[row].size = static_cast<uint32_t>(kPayloadFiles[row].size *
                                                              benchCase.inflatedSize / packageSize);
            assigned += benchCase.table[row].size;
        }
        benchCase.table.back().size = static_cast<uint32_t>(benchCase.inflatedSize - assigned);
    }
    return benchCase;
}

std::string ImagePath(const BenchCase& benchCase) {
    return HostPathUnder(benchCase.root, kTestModulePath);
}

std::string WorkDirPath(const BenchCase& benchCase) {
    return HostPathUnder(benchCase.root, kTestWorkDir);
}

std::string SpoolPath(const BenchCase& benchCase) {
    return HostPathUnder(benchCase.root, kTestSpoolPath);
}

bool WriteBenchCase(BenchCase* benchCase) {
    const std::string& root = benchCase->root;
    const std::string windowsDir = HostPathUnder(root, kTestWindowsDir);
    // Parents come before their children, as mkdir creates one level only. Folders left from an
    // earlier run are simply used again.
    for (const std::string& dir : {root, root + "/C", root + "/C/Downloads", windowsDir}) {
        (void)mkdir(dir.c_str(), 0700);  // a missing folder shows in the fopen below
    }
    FILE* image = fopen(ImagePath(*benchCase).c_str(), "wb");
    if (image == NULL) return false;
    const std::string head = PackageImage(std::string());
    // Once ok turns false the loops stop, but the stream and the file are still closed at the end.
    bool ok = fwrite(head.data(), 1, head.size(), image) == head.size();

    z_stream stream = {};
    (void)deflateInit(&stream, Z_DEFAULT_COMPRESSION);  // only a wrong level can fail
    unsigned char in[kPiece];
    for (size_t row = 0; ok && row < benchCase->table.size(); ++row) {
        uint32_t size = benchCase->table[row].size;
        for (uint32_t done = 0; ok && done < size;) {  // a piece of the row at a time
            // A row of 70000 bytes goes out as 65536 and then 4464. Pieces never span two rows.
            size_t take = size - done < kPiece ? size - done : kPiece;
            for (size_t k = 0; k < take; ++k) {
                in[k] =
                    PackageFileByte(static_cast<uint32_t>(row), done + static_cast<uint32_t>(k));
            }
            ok = DeflateInto(&stream, in, take, Z_NO_FLUSH, image);
            done += static_cast<uint32_t>(take);
        }
    }
    // No input is left here; the call flushes what deflate still holds and writes the stream's
    // trailer.
    ok = ok && DeflateInto(&stream, in, 0, Z_FINISH, image);
    benchCase->compressedSize = stream.total_out;
    (void)deflateEnd(&stream);
    // fclose comes first so that it runs even after a failure. It also writes out buffered data,
    // so a full disk may show only here.
    return fclose(image) == 0 && ok;
}

void RemoveOutputs(const BenchCase& benchCase, bool spool) {
    const std::string workDir = WorkDirPath(benchCase);
    // The files go first because rmdir removes only an empty directory.
    for (const PayloadEntry& row : benchCase.table)
        (void)unlink((workDir + "/" + row.name).c_str());
    (void)rmdir(workDir.c_str());
    if (spool) (void)unlink(SpoolPath(benchCase).c_str());
}

void RemoveBenchCase(const BenchCase& benchCase) {
    RemoveOutputs(benchCase, true);
    (void)unlink(ImagePath(benchCase).c_str());
    const std::string& root = benchCase.root;
    const std::string windowsDir = HostPathUnder(root, kTestWindowsDir);
    // Children come before their parents, the reverse of the creation. A folder that still holds
    // something else stays, and so do the folders above it.
    for (const std::string& dir : {root + "/C/Downloads", windowsDir, root + "/C", root}) {
        (void)rmdir(dir.c_str());
    }
}
