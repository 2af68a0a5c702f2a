#include "image/program_record.h"

#include <nettle/sha2.h>
#include <string.h>

#include <vector>

#include "image/digests.h"
#include "package/carried_table.h"
#include "payload/payload_table.h"
#include "pe/byte_view.h"

namespace {

typedef uint8_t Digest[kRecordDigestSize];

// The launcher to pack with, named where one lacks the record's slot.
const char kLauncherWithSlot[] =
    "a launcher that make win32 or make image TABLE=... builds, whose table section holds the "
    "record's slot";

// Returns the digest in lower-case hexadecimal.
std::string DigestText(const uint8_t* digest) {
    return HexText(digest, kRecordDigestSize);
}

// Sets `size` bytes at `offset` of *bytes to zero, as far as they lie inside it.
void Clear(std::vector<uint8_t>* bytes, uint64_t offset, size_t size) {
    for (uint64_t i = offset; i < offset + size && i < bytes->size(); ++i) (*bytes)[i] = 0;
}

// Sets *digest to the SHA-256 of the program part's first kPayloadOffset bytes (zeros past those
// the file holds), with the PE checksum field, the certificate table's directory entry and the
// record's digest at `slot` read as zeros: what signing rewrites, and what the digest cannot
// cover of itself.
void ProgramDigest(const ProgramPart& program, uint64_t slot, Digest digest) {
    std::vector<uint8_t> bytes(program.bytes);
    bytes.resize(kPayloadOffset, 0);
    Clear(&bytes, program.pe.checksumField, PeImage::kChecksumFieldSize);
    if (program.pe.securityEntry != 0) {
        Clear(&bytes, program.pe.securityEntry, PeImage::kSecurityEntrySize);
    }
    Clear(&bytes, slot + kRecordDigestOffset, kRecordDigestSize);
    static_assert(kRecordDigestSize == SHA256_DIGEST_SIZE, "the record holds a SHA-256");
    struct sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    sha256_digest(&context, kRecordDigestSize, digest);
}

}  // namespace

bool WriteProgramRecord(const std::string& path, ProgramPart* program, std::string* error) {
    uint64_t slot;
    if (FindRecordSlot(path, *program, &slot, error) != RecordSlot::kFound) {
        *error += std::string("; pack with ") + kLauncherWithSlot;
        return false;
    }
    static const char kTag[kRecordTagSize] = PAYLOAD_RECORD_TAG;
    uint8_t* record = program->bytes.data() + slot;
    memcpy(record + kRecordTagOffset, kTag, sizeof kTag);
    for (int i = 0; i < 4; ++i) {
        record[kRecordDigestKindOffset + i] = static_cast<uint8_t>(kRecordDigestSha256 >> (8 * i));
    }
    Digest digest;
    ProgramDigest(*program, slot, digest);
    memcpy(record + kRecordDigestOffset, digest, sizeof digest);
    return true;
}

std::string CheckProgramRecord(const std::string& path, const ProgramPart& program,
                               std::string* digestText) {
    uint64_t slot;
    std::string error;
    switch (FindRecordSlot(path, program, &slot, &error)) {
        case RecordSlot::kFound:
            break;
        case RecordSlot::kNoRoom:  // a launcher whose table section ends with its rows
            return path +
                   ": carries no program image record (its launcher has no room for one after "
                   "its package table); pack it again with " +
                   kLauncherWithSlot;
        case RecordSlot::kNoTable:  // no place for a record: the table's fault comes first
            return error;
    }
    const ByteView record = {program.bytes.data() + slot, kRecordBytes};
    if (AllZero(record)) return path + ": carries no program image record; pack it again";
    const std::string changed = path + ": the program image was changed after packing: ";
    static const char kTag[kRecordTagSize] = PAYLOAD_RECORD_TAG;
    if (memcmp(record.data + kRecordTagOffset, kTag, sizeof kTag) != 0) {
        return changed + "its record at offset " + std::to_string(slot) +
               " does not start with the tag " + std::string(kTag, sizeof kTag);
    }
    uint32_t kind;
    Read32(record, kRecordDigestKindOffset, &kind);
    if (kind != kRecordDigestSha256) {
        return changed + "its record names digest kind " + std::to_string(kind) + ", expected " +
               std::to_string(kRecordDigestSha256) + " (SHA-256)";
    }
    Digest digest;
    ProgramDigest(program, slot, digest);
    const uint8_t* recorded = record.data + kRecordDigestOffset;
    if (memcmp(digest, recorded, sizeof digest) != 0) {
        return changed + "its SHA-256 is " + DigestText(digest) + ", the record holds " +
               DigestText(recorded);
    }
    *digestText = DigestText(digest);
    return "";
}
