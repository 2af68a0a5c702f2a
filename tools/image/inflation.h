// Inflating the payload of a package image: the stream read from the image in pieces, its bytes
// followed through the table's stretches (counted per file, compared with a package folder,
// handed to a sink), its check value, and the first fault of what came out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "image/check.h"
#include "io/file_source.h"
#include "package/package_folder.h"
#include "package/package_table.h"

// The zlib stream: a two-byte header, raw deflate data, and the Adler-32 of the inflated bytes in
// four bytes, most significant first.
const uint64_t kZlibHeaderSize = 2;

// Follows the inflated bytes through the table's stretches: counts each file's bytes, compares
// them with the folder's files and hands them to the sink.
class StretchWalker {
  public:
    StretchWalker(const PackageTable& table, PackageFolderReader* folder, InflatedSink* sink,
                  PackageCheck* check)
        : m_table(table), m_folder(folder), m_sink(sink), m_check(check) {}

    // Takes the next `size` inflated bytes. Returns false with *error set when the folder
    // cannot be read or the sink refuses.
    bool Take(const uint8_t* data, size_t size, std::string* error);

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

// Inflates the deflate data that follows the zlib header at kPayloadOffset of `image`, until it
// ends, fails, runs out of input or reaches `surplusLimit` bytes past the table, computing the
// Adler-32 of what it delivers; then takes the stored check value. Records the outcome in
// *check, *zlibMessage holding zlib's text for corrupted deflate data. Returns false with
// *stopped set when reading the image, the folder or the sink failed first.
bool InflatePayload(ByteSource* image, uint64_t surplusLimit, StretchWalker* walker,
                    PackageCheck* check, std::string* zlibMessage, std::string* stopped);

// The first fault of an inflated payload, in the order the bytes arrive; "" when the stream is
// sound up to its end.
std::string StreamFault(const PackageTable& table, const StretchWalker& walker,
                        const std::string& zlibMessage, const PackageCheck& check);
