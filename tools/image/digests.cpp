#include "image/digests.h"

#include <nettle/sha2.h>
#include <zlib.h>

#include <algorithm>

namespace {

const size_t kPieceSize = 256 * 1024;

// Returns the SHA-256 that `context` has taken in, in hexadecimal.
std::string Finish(struct sha256_ctx context) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    return HexText(digest, sizeof digest);
}

}  // namespace

std::string HexText(const uint8_t* digest, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0f];
    }
    return text;
}

bool SourceSha256(ByteSource* image, std::string* hex, std::string* error) {
    struct sha256_ctx context;
    sha256_init(&context);
    std::vector<uint8_t> piece(kPieceSize);
    for (uint64_t at = 0; at < image->Size();) {
        size_t length = static_cast<size_t>(std::min<uint64_t>(piece.size(), image->Size() - at));
        if (!image->ReadAt(at, piece.data(), length, error)) return false;
        sha256_update(&context, length, piece.data());
        at += length;
    }
    *hex = Finish(context);
    return true;
}

struct RowDigests::Contexts {
    std::vector<struct sha256_ctx> rows;
};

RowDigests::RowDigests() : m_contexts(new Contexts) {}

RowDigests::~RowDigests() = default;

bool RowDigests::Start(const PackageTable& table, std::string*) {
    m_contexts->rows.resize(static_cast<size_t>(table.count));
    for (struct sha256_ctx& context : m_contexts->rows) sha256_init(&context);
    return true;
}

bool RowDigests::Take(int row, const uint8_t* data, size_t size, std::string*) {
    sha256_update(&m_contexts->rows[static_cast<size_t>(row)], size, data);
    return true;
}

std::string RowDigests::Digest(int row, const PackageCheck& check) const {
    const PackageTable table = check.table.View();
    if (row >= static_cast<int>(m_contexts->rows.size()) || row >= table.count ||
        row >= static_cast<int>(check.files.size()) ||
        check.files[static_cast<size_t>(row)].received != table.rows[row].size ||
        check.zlibResult != Z_STREAM_END) {
        return "";
    }
    return Finish(m_contexts->rows[static_cast<size_t>(row)]);
}
