#include "support/host_files.h"

#include <stdlib.h>
#include <zlib.h>

#include <filesystem>

std::string TemporaryBase() {
    const char* base = getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

TemporaryFolder::TemporaryFolder(const char* prefix) {
    std::string pattern = TemporaryBase() + "/" + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) abort();
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string ContentOf(FILE* stream) {
    fflush(stream);
    rewind(stream);
    std::string content;
    char piece[1 << 16];
    size_t count;
    while ((count = fread(piece, 1, sizeof piece, stream)) > 0) content.append(piece, count);
    return content;
}

WholeInflation InflateWhole(const void* data, size_t size, uint64_t limit) {
    WholeInflation whole = {Z_OK, 0, ""};
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK) abort();
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(size);
    static unsigned char piece[1 << 16];
    // Ends on any code but Z_OK (Z_BUF_ERROR once the input is used up) or past `limit`.
    while (whole.code == Z_OK && whole.bytes.size() <= limit) {
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        whole.code = inflate(&stream, Z_NO_FLUSH);
        whole.bytes.append(reinterpret_cast<char*>(piece), sizeof piece - stream.avail_out);
    }
    whole.consumed = stream.total_in;
    (void)inflateEnd(&stream);
    return whole;
}
