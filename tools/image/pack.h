// The packing step: a program image and a folder of package files become one package image.
#pragma once

#include <string>

#include "io/pending_file.h"
#include "image/progress.h"
#include "package/package_table.h"

// Builds the package image at `outPath`: the program image at `programPath` padded with zero
// bytes to kPayloadOffset, followed by the package files of `packageFolder` concatenated in table
// order and deflated into one zlib stream at the default level (no preset dictionary) on `jobs`
// threads (0: one per core), in blocks that make the same bytes whatever `jobs` is. The table
// is the one the program image carries: the folder must hold exactly its files, each of its size,
// and a folder of another table is refused by the first row in which the two differ. With an
// `expected` table (a table file's, at the path `expectedName`), the program image must carry
// that table, and the table file counts as an input. The program image's path follows the rule
// of a package's links (FileSource::OpenWalked with a PackageLinkRule).
// The same inputs always give the same bytes. It reads and writes in pieces, so its memory does
// not grow with the files, and it refuses, before writing anything, an output that is one of its
// inputs (by the file itself, whatever the path says) or that lies in the package folder, and a
// package file that changes while it is read. The output's links are followed, and a file it
// replaces is replaced, as AtomicFile allows, its partial files named by `partials`. Returns
// true when the image is in place. Otherwise returns false with *error set to one line naming the
// offending file with the expected and the actual value, or the output and the system's reason;
// an old file at `outPath` is then as it was, and no temporary file is left (what a kill may
// leave is AtomicFile's to say). *rowCount, when given, is set to the number of package files
// packed. `progress`, when given, is told the package bytes read of the table's total.
bool PackPackage(const std::string& programPath, const std::string& packageFolder,
                 const std::string& outPath, const PartialNames& partials, std::string* error,
                 const PackageTable* expected = nullptr, const std::string& expectedName = "",
                 int* rowCount = nullptr, Progress* progress = nullptr, int jobs = 0);
