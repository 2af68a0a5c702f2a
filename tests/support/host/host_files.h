// Host-side helpers the tests share: temporary folders, files as bytes and what a folder holds, a
// stream's whole content, and what zlib makes of a buffer inflated at once (the yardstick the
// inflater and the tool are held to).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// The folder for temporary files: $TMPDIR when it is set and not empty, else /tmp.
std::string TemporaryBase();

// A new, empty folder under TemporaryBase() named PREFIX-XXXXXX, removed with all it holds when
// the object goes. Aborts when it cannot be made.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const char* prefix = "launcher-test");
    // The same under the folder `base` instead.
    TemporaryFolder(const std::string& base, const char* prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const {
        return m_path;
    }

  private:
    std::string m_path;
};

// Everything `stream` holds, read from its start (through fread, so a wrapped fread sees it).
std::string ContentOf(FILE* stream);

// What zlib's inflate makes of a whole buffer at once.
struct WholeInflation {
    int code;           // inflate's last code: Z_STREAM_END, Z_BUF_ERROR when the input ran out
                        // first, Z_OK when `limit` did, or the error
    uint64_t consumed;  // input bytes used
    std::string bytes;  // every byte inflated
};

// Inflates the zlib stream at `data` (`size` bytes), calling inflate in 64 KiB pieces for as
// long as it answers Z_OK, or until more than `limit` bytes have come out.
WholeInflation InflateWhole(const void* data, size_t size, uint64_t limit = UINT64_MAX);

// The bytes of a string, for comparing with files read as bytes.
std::vector<uint8_t> Bytes(const std::string& text);

// The text with every run of spaces made one space, so that a table row of a report reads the
// same whatever the column widths.
std::string Squeeze(const std::string& text);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> ListNames(const std::string& folder);

// Everything below `folder`: each path relative to it, with a file's size and Adler-32, "->
// target" for a symbolic link, "/" for a folder, a note for anything else. Two snapshots are equal
// when nothing below was touched.
std::map<std::string, std::string> SnapshotTree(const std::string& folder);

// The id of a process that has ended, for partial files of a run that is no longer alive.
pid_t EndedProcess();

// A temporary folder named pack-XXXXXX, with `/` giving the path of a name inside it.
class TempFolder : public TemporaryFolder {
  public:
    TempFolder() : TemporaryFolder("pack") {}
    std::string operator/(const std::string& name) const {
        return path() + "/" + name;
    }
};
