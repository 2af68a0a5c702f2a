// Reading input in bounded pieces: a file on disk, or bytes in memory, read at any offset, with
// every failure named in one line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "io/file_info.h"
#include "io/path_walk.h"

// Bytes that can be read at any offset.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads `length` bytes at `offset`, which lie inside Size(), into `buffer`. Returns false
    // with *error set to one line naming the source and the reason when they cannot be read.
    virtual bool ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) = 0;
};

// A regular file, opened for reading; its size is taken when it is opened.
class FileSource : public ByteSource {
  public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens `path`. Returns false with *error set ("PATH: cannot open: REASON", "PATH: cannot
    // read its status: REASON", or "PATH: expected a regular file, got a directory") when it
    // cannot be opened, its status cannot be read or it is no regular file.
    bool Open(const std::string& path, std::string* error);
    // Opens `path` as an input of the run (a table file, an image, a program image): walked one
    // name at a time by WalkPath, its links followed under `rule`, and the file it reaches opened
    // through its folder's descriptor without following a link, when the name still holds that
    // file. Returns false with *error set as Open sets it, or to the walk's refusal of a link, or
    // "PATH: cannot open: another file took its name while it was opened".
    bool OpenWalked(const std::string& path, WalkRule* rule, std::string* error);
    // The same as Open for `name` in the folder open at `folder`, named `shown` in messages,
    // where `flags` adds to the flags of the open (O_NOFOLLOW).
    bool OpenAt(int folder, const std::string& name, int flags, const std::string& shown,
                std::string* error);
    // What the file was when it was opened.
    const FileInfo& info() const {
        return m_info;
    }
    // Reads the file's status again into *now. Returns false with *error set ("PATH: cannot
    // read its status: REASON") when it cannot be read.
    bool LookAgain(FileInfo* now, std::string* error);
    // Closes the file; Open may then open another.
    void Close();
    uint64_t Size() const override {
        return m_size;
    }
    // Fails also when the file has become shorter since it was opened.
    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) override;
    const std::string& path() const {
        return m_path;
    }

  private:
    int m_fd = -1;
    uint64_t m_size = 0;
    FileInfo m_info = {};
    std::string m_path;
};

// Bytes in memory that the caller keeps alive. Its one message, for a read past the end, names
// no file: the caller names the bytes.
class MemorySource : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t Size() const override {
        return m_size;
    }
    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t length, std::string* error) override;

  private:
    const uint8_t* m_data;
    size_t m_size;
};
