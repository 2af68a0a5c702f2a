/*
 * Gives host tests temporary folders, whole-file reads and writes, and ways to compare results:
 * inflated data, squeezed text and folder snapshots. A TemporaryFolder owns its directory and
 * removes it with its contents when it goes out of scope. Fixture steps that cannot go on, such as
 * making a folder or opening a file to write, abort the process.
 */
#include "support/host/host_files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

std::string TemporaryBase() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise folders would land in the host's root.
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

TemporaryFolder::TemporaryFolder(const char* prefix) : TemporaryFolder(TemporaryBase(), prefix) {}

TemporaryFolder::TemporaryFolder(const std::string& base, const char* prefix) {
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable string, and it then
    // holds the real path.
    if (mkdtemp(&pattern[0]) == nullptr) abort();
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload reports failures without throwing, which a destructor must not do.
    std::filesystem::remove_all(m_path, ignored);
}

std::string ContentOf(FILE* stream) {
    // Buffered output has to be flushed before the stream turns to reading. The stream is left at
    // its end.
    fflush(stream);
    rewind(stream);
    std::string content;
    char piece[1 << 16];
    size_t count;
    while ((count = fread(piece, 1, sizeof piece, stream)) > 0) content.append(piece, count);
    return content;
}

// `code` ends as Z_STREAM_END for a complete stream and Z_BUF_ERROR for one cut short. `consumed`
// below `size` then shows bytes after the stream's end. The limit is checked between pieces, so
// the result can pass it by up to 65536 bytes, with `code` still Z_OK.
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

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Squeeze(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Drops a space only after another space: "a   b" becomes "a b", and a leading run keeps
        // one. Tabs and newlines stay.
        if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    }
    return out;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    // A file that cannot be opened looks the same as an empty one.
    if (file == nullptr) return bytes;
    uint8_t buffer[65536];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    fclose(file);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    // An empty vector may have a null data pointer; the open alone already leaves an empty file.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

bool FileExists(const std::string& path) {
    struct stat info;
    // lstat makes a dangling link count as existing.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting makes lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> SnapshotTree(const std::string& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string path = entry.path().string().substr(folder.size());
        // Links are tested first, because is_directory follows them. Keys are relative, such as
        // "/a/b", so snapshots of two different folders can be compared.
        if (entry.is_symlink()) {
            tree[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[path] = "/";
        } else if (!entry.is_regular_file()) {
            tree[path] = "(neither a file nor a folder)";  // a named pipe would block a read
        } else {
            std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
            char summary[64];
            snprintf(summary, sizeof summary, "%zu bytes, Adler-32 %08lx", bytes.size(),
                     adler32(1, bytes.data(), static_cast<uInt>(bytes.size())));
            tree[path] = summary;
        }
    }
    return tree;
}

pid_t EndedProcess() {
    pid_t child = fork();
    // _exit skips the exit handlers and stream buffers copied from the parent. Waiting reaps the
    // child, so its id no longer names a process.
    if (child == 0) _exit(0);
    (void)waitpid(child, nullptr, 0);
    return child;
}
