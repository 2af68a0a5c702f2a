// Deterministic payloads for the extraction benchmark: a table of 15 rows scaled to a chosen
// inflated size, and a package image (zero-padded program image plus one zlib stream) whose
// content compresses about as well as a real installer package.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "../../src/payload/payload_table.h"

// One benchmark case: where its fake drives live and what its payload holds.
struct BenchCase {
    std::string label;                // "package", "1MiB", ...
    std::string root;                 // host folder standing for the drives of this case
    std::vector<PayloadEntry> table;  // 15 rows in payload order
    bool isPackageTable;              // the table is kPayloadFiles itself
    uint64_t inflatedSize;            // sum of the table's sizes
    uint64_t compressedSize;          // bytes of the zlib stream behind the program image
};

// A case named `label` with `inflatedSize` bytes of payload, its drives in dataDir/label.
BenchCase MakeBenchCase(const std::string& label, uint64_t inflatedSize,
                        const std::string& dataDir);

// Host paths of the case's package image, work directory and spool file, as the fake maps
// C:\Downloads\package.exe, C:\WINDOWS\qobrutmp and C:\WINDOWS\qobrutmpunz.
std::string ImagePath(const BenchCase& benchCase);
std::string WorkDirPath(const BenchCase& benchCase);
std::string SpoolPath(const BenchCase& benchCase);

// Creates the case's folders and writes its package image. Returns false when that fails.
bool PrepareBenchCase(BenchCase* benchCase);

// Removes everything below the case's root, the root included.
void RemoveBenchCase(const BenchCase& benchCase);

// The package table itself, or the package table's rows scaled so that their sizes add up to
// `inflatedSize` (the last row takes the rounding remainder).
std::vector<PayloadEntry> ScaledTable(uint64_t inflatedSize);

// Fills `out` with the next `count` payload bytes of the generator whose state is `state`
// (start it at 0). The bytes are the same on every machine and every run.
void GeneratePayloadBytes(uint64_t* state, unsigned char* out, size_t count);

// Writes the package image of `benchCase` to `imagePath`: kPayloadOffset zero bytes, then the
// generated payload deflated at zlib's default level. Sets compressedSize. Returns false when
// the file cannot be written.
bool WritePackageImage(BenchCase* benchCase, const std::string& imagePath);

// Reads the zlib stream of the package image at `imagePath` into memory. Returns an empty
// vector when the file cannot be read.
std::vector<unsigned char> ReadCompressedPayload(const std::string& imagePath);
