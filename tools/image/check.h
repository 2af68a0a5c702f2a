// The check of a package image against the layout and the package table, the engine behind both
// verify and unpack: an analysis that reads the image in pieces and returns what it found
// (report.h prints it).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "io/file_source.h"
#include "package/package_folder.h"
#include "package/package_table.h"

// Receives the inflated bytes of the package files while an image is checked (unpack).
class InflatedSink {
  public:
    virtual ~InflatedSink() = default;
    // Is given the table the check follows, before any byte. Returns false with *error set to
    // stop.
    virtual bool Start(const PackageTable& table, std::string* error) = 0;
    // Takes the next `size` bytes of the stretch of row `row`: rows in table order, each row's
    // bytes in order, bytes past the table never. Returns false with *error set to stop.
    virtual bool Take(int row, const uint8_t* data, size_t size, std::string* error) = 0;
};

// What the inflation saw of one package file.
struct FileCheck {
    uint32_t received;        // bytes of its stretch that the stream delivered
    int64_t firstDifference;  // first byte that differs from the folder's file, or -1
};

// What a check of a package image found. Each part is set once `reached` has got that far.
struct PackageCheck {
    enum Stage {
        kUnread,         // the image could not be opened
        kOpened,         // its size is known
        kProgram,        // the program image is sound (its record is checked from here)
        kPayloadHeader,  // the payload's zlib header is sound, and the stream was inflated from
                         // there as far as it went (zlibResult and failure say how far)
    };
    Stage reached = kUnread;
    std::string failure;  // the first fault, one line; empty when the image is sound

    std::string imagePath;
    uint64_t fileSize = 0;

    uint16_t machine = 0;
    uint16_t subsystem = 0;
    uint32_t imageEnd = 0;
    bool paddingIsZero = true;
    std::string programDigest;  // the SHA-256 of the program part, as its record holds it

    // The table the check follows, known from kProgram on (when the program image carries a
    // sound one, or the caller gave one).
    OwnedTable table;
    bool tableCarried = false;  // read from the program image, not given by the caller

    uint8_t header[2] = {0, 0};
    // How the stream ended, in the codes zlib's inflate gives for a zlib stream: Z_STREAM_END
    // (deflate data and a matching check value), Z_DATA_ERROR (corrupted deflate data, or a
    // check value that differs), Z_BUF_ERROR (the input ran out first), Z_OK (stopped at the
    // surplus limit), Z_MEM_ERROR.
    int zlibResult = 0;
    uint64_t consumed = 0;             // payload bytes the stream took, check value included
    uint64_t inflated = 0;             // bytes the stream delivered
    uint32_t adler = 0;                // Adler-32 of the delivered bytes
    bool checkValueRead = false;       // the four bytes after the deflate data were there
    uint32_t storedAdler = 0;          // the Adler-32 those bytes hold
    bool surplusLimitReached = false;  // inflation stopped kSurplusLimit bytes past the table
    bool comparedWithFolder = false;
    std::vector<FileCheck> files;

    bool signed_ = false;  // a certificate table follows the stream
    uint32_t certificateOffset = 0;
    uint32_t certificateSize = 0;
    uint16_t certificateRevision = 0;
    uint16_t certificateType = 0;
    uint64_t streamEnd = 0;

    // The signature in the certificate table the image names, checked once the program image is
    // sound (a damaged stream makes it invalid too, since its digest covers the whole image):
    // none when the image names no table or one that lies outside the file.
    enum Signature { kNoSignature, kSignatureValid, kSignatureInvalid };
    Signature signature = kNoSignature;
    std::string signer;           // the signer certificate's subject, once it is known
    std::string signatureDigest;  // the digest the signature covers ("SHA256"), once it is known
    std::string chainedTo;        // the --ca file the signer's certificate chains to, if asked

    bool ok() const {
        return reached == kPayloadHeader && failure.empty();
    }
};

// The inflation stops this many bytes past the table's sum: a stream that keeps on inflating is
// refused without inflating all of it (deflate can expand a byte a thousandfold).
const uint64_t kSurplusLimit = 16u << 20;

// What a check takes besides the image: the table, a package folder to compare with, a sink for
// the inflated bytes, the surplus limit.
struct CheckOptions {
    // The table to follow; without rows (the default), the table the program image carries.
    PackageTable table = {nullptr, 0};
    // When set, the image must carry this table, named `expectedTableName` in messages.
    const PackageTable* expectedTable = nullptr;
    std::string expectedTableName;
    std::string packageFolder;     // compared with when not empty
    InflatedSink* sink = nullptr;  // given every inflated stretch when not null
    uint64_t surplusLimit = kSurplusLimit;
    // When not empty, a PEM file of certificates the signer's certificate must chain to.
    std::string caFile;
};

// Checks the package image `image` (named `imagePath` in messages) against the table the program
// image carries (or `options.table`): a PE32 i386 program image ending at or before
// kPayloadOffset, whose record holds the digest of the program part as it is (program_record.h)
// and which carries a sound table (the expected one, when given), a zlib stream starting there
// with a valid header and ending exactly at the end of the file (or where the image's own
// certificate table begins, for a signed image), its inflated bytes as long as the table says, its
// Adler-32 check value; and where the image names a certificate table, an Authenticode signature
// in it that holds (signature.h), chained to options.caFile when given. When a package folder is
// given, every inflated stretch is compared with the file of that name in the folder; a sink is
// given every inflated stretch. Reads the image in pieces in one pass and stops at the first fault
// that makes the rest unreadable. Returns what it found; a fault inside the inflated bytes is named
// by its package file and its byte within it.
PackageCheck CheckPackage(ByteSource* image, const std::string& imagePath,
                          const CheckOptions& options);
