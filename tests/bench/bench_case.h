// The cases of the extraction benchmark: the package table itself, or its 15 rows scaled up to
// a chosen inflated size, each with a package image on disk below a folder that stands for the
// case's drives.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "payload/payload_table.h"

struct BenchCase {
    std::string label;                // "package", "1MiB", ...
    std::string root;                 // host folder standing for the case's drives
    std::vector<PayloadEntry> table;  // 15 rows in payload order
    bool isPackageTable;              // the table is kPayloadFiles itself
    uint64_t inflatedSize;            // sum of the table's sizes
    uint64_t compressedSize;          // bytes of the zlib stream, once the image is written
};

// The case of the package table when `sizeMiB` is 0, else the package table's rows scaled so
// that they add up to `sizeMiB` MiB (the last row takes the rounding remainder). Its drives
// live in dataDir/label; nothing is written yet.
BenchCase MakeBenchCase(uint64_t sizeMiB, const std::string& dataDir);

// Host paths of the case's kTestModulePath, kTestWorkDir and kTestSpoolPath
// (support/expected/expected_layout.h), as the fake maps them below its root.
std::string ImagePath(const BenchCase& benchCase);
std::string WorkDirPath(const BenchCase& benchCase);
std::string SpoolPath(const BenchCase& benchCase);

// Creates the case's folders and writes its package image: the tests' program image stand-in
// up to kExpectedPayloadOffset, then the test package bytes of its table deflated at zlib's
// default level, generated and written piece by piece so that no size is ever held in memory.
// Sets compressedSize. Returns false when the image cannot be written.
bool WriteBenchCase(BenchCase* benchCase);

// Deletes the package files in the case's work directory and the directory itself, and the
// spool file too when `spool` is set; whatever is missing is passed over.
void RemoveOutputs(const BenchCase& benchCase, bool spool);

// Removes everything below the case's root, the root included.
void RemoveBenchCase(const BenchCase& benchCase);
