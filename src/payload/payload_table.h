// Layout of the package image and the table of the package files it carries.
//
// The package image is a program image padded to kPayloadOffset, followed by one zlib stream
// that inflates to the package files concatenated in table order. The table is the only record
// of where one file ends and the next begins; the launcher and the packing tool both read it.
//
// The table is generated at build time from a table file (package_table.txt beside this header,
// or the file the build is given), so its row count is known only at link time.
#pragma once

#include <stdint.h>

const uint32_t kPayloadOffset = 81920;  // 0x14000: end of the program image, first payload byte

// The names the launcher, the packing tool and the build agree on: the work directory the
// launcher makes in the Windows directory, the package file it starts as the installer, and the
// package file whose lock the installer holds while it works. A table must have a row of each
// package file, in any letter case (Windows takes them for the same name).
#define PAYLOAD_WORK_DIR_NAME "qobrutmp"
#define PAYLOAD_INSTALLER_NAME "setup.exe"
#define PAYLOAD_LOCK_FILE_NAME "_ISDEL.EXE"

const int kPayloadNameSize = 256;  // a plain file name, zero-terminated, zero-padded

struct PayloadEntry {
    uint32_t size;                // bytes of the file and of its stretch of the inflated payload
    char name[kPayloadNameSize];  // no drive or directory part
};

// The rows in payload order, and how many there are.
extern const int kPayloadFileCount;
extern const PayloadEntry* const kPayloadFiles;

// The row of the package file the installer keeps open while it works (PAYLOAD_LOCK_FILE_NAME,
// spelled as the table spells it): the hand-off watches it to learn when the installer is done with
// the package.
extern const int kInstallerLockRow;

// The program image carries the table in a section of its own, so that the packing tool reads
// it back by the section's name rather than by searching the image: a PayloadTableHeader, then
// rowCount rows of rowSize bytes each, as PayloadEntry lays them out (the size in 4 bytes, least
// significant first, then the 256-byte name field), then a PayloadImageRecord.
#define PAYLOAD_TABLE_SECTION ".pkgtab"
#define PAYLOAD_TABLE_TAG \
    { 'P', 'K', 'G', 'T', 'A', 'B', 'L', 'E' }

const int kPayloadTableTagSize = 8;

struct PayloadTableHeader {
    char tag[kPayloadTableTagSize];  // PAYLOAD_TABLE_TAG, no terminator
    uint32_t rowCount;
    uint32_t rowSize;  // sizeof(PayloadEntry): 260
};

// The rows are followed in the section by the slot of the program image record: zero in a built
// launcher, filled by the packing tool. The record holds the SHA-256 of the package image's
// program part, its first kPayloadOffset bytes, read with three fields as zeros: the PE checksum
// and the certificate table's entry of the data directories, the two fields an Authenticode
// signature rewrites (its certificate table goes behind the payload), and the record's own
// digest. So a signed image keeps its record, and any other change to the program part shows. The
// launcher never reads the record; it lies in the section's data, which a signature covers.
#define PAYLOAD_RECORD_TAG \
    { 'I', 'M', 'A', 'G', 'E', 'R', 'E', 'C' }

const int kRecordTagSize = 8;
const int kRecordDigestSize = 32;
const uint32_t kRecordDigestSha256 = 1;  // the one kind of digest a record holds

struct PayloadImageRecord {
    char tag[kRecordTagSize];  // PAYLOAD_RECORD_TAG, no terminator
    uint32_t digestKind;       // kRecordDigestSha256
    uint8_t digest[kRecordDigestSize];
};

// Offsets within the section, for readers of the program image.
const uint32_t kTableTagOffset = 0;
const uint32_t kTableRowCountOffset = 8;
const uint32_t kTableRowSizeOffset = 12;
const uint32_t kTableRowsOffset = 16;
const uint32_t kTableRowBytes = 260;
const uint32_t kTableRowNameOffset = 4;  // within a row, after the 4-byte size
// The record, at kTableRowsOffset + rowCount * kTableRowBytes: offsets within it.
const uint32_t kRecordTagOffset = 0;
const uint32_t kRecordDigestKindOffset = 8;
const uint32_t kRecordDigestOffset = 12;
const uint32_t kRecordBytes = 44;

static_assert(sizeof(PayloadTableHeader) == kTableRowsOffset, "header layout");
static_assert(sizeof(PayloadEntry) == kTableRowBytes, "row layout");
static_assert(sizeof(PayloadImageRecord) == kRecordBytes, "record layout");
