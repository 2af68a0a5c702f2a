// Test package data on the host: package contents and package images in memory, and package
// folders on disk, all from the deterministic bytes of package_content.h.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <string>

#include "payload/payload_table.h"

// Fifteen rows with the built-in table's names and a few hundred bytes in all, row 1 empty: for
// checks whose work grows with every byte, such as the extraction's fault walk (one read and one
// write per byte) and the fuzz targets (most inputs that inflate at all reach this table's end).
extern const PayloadEntry kSmallPackageFiles[];
extern const int kSmallPackageFileCount;

// `size` bytes of the contents of test package file `row` (any row number serves as a seed).
std::string PackageBytes(size_t size, uint32_t row);

// The contents of row `row` of `table`, of that row's size.
std::string PackageFileContent(const PayloadEntry* table, int row);

// The files of `table` concatenated in table order: a whole inflated payload.
std::string PackageContent(const PayloadEntry* table = kPayloadFiles,
                           int count = kPayloadFileCount);

// The first inflated byte of row `row` of `table`.
uint32_t RowOffset(const PayloadEntry* table, int row);

// The row of setup.exe (in any letter case) in `table`, or -1.
int InstallerRow(const PayloadEntry* table, int count);

// The row of the installer's lock file (kExpectedLockFileName in any letter case) in `table`, or
// -1: the tests find it by the name the installer's contract fixes, whatever the table.
int LockFileRow(const PayloadEntry* table, int count);

// The row with the most bytes (the first of them), where a split can fail in the middle.
int LargestRow(const PayloadEntry* table, int count);

// The lock file of the linked table in the fake's work directory (kTestWorkDir), spelled as
// that table spells it: the path the watcher probes and deletes.
std::string TestLockFilePath();

// A zlib stream of `data` at `level`, with the standard header and Adler-32 check value.
std::string ZlibStream(const std::string& data, int level = Z_DEFAULT_COMPRESSION);

// A package image for the host tests: "MZ" and zeros up to kExpectedPayloadOffset, then
// `payload`.
std::string PackageImage(const std::string& payload);

// The package image of the whole built-in table, deflated at the default level.
const std::string& DefaultPackageImage();

// Writes the files of the package table into `folder`, which is created if missing. The row of
// setup.exe is `setupExe` padded with zero bytes to its size when given, else generated like the
// others.
// Returns false with *error set (naming the file) when a file cannot be written or `setupExe`
// is larger than its row.
bool WritePackageFolder(const std::string& folder, std::string* error,
                        const std::string* setupExe = nullptr);
