// Output that appears complete or not at all: a file written in pieces that takes the place of
// the old one in one step, and a new folder of files that appears whole.
//
// Where the file system allows it, the bytes go to unnamed files (O_TMPFILE) that get their name
// only once they are complete and flushed, so that a run killed at any moment leaves nothing in
// the output's folder. Elsewhere the temporary files carry a name that says what they are,
// "NAME.pack_image-partial-XXXXXX", and a run that fails removes them.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

enum class TemporaryKind {
    kUnnamedWherePossible,
    kNamed,  // as where the file system has no unnamed files
};

// One output file.
class AtomicFile {
  public:
    explicit AtomicFile(TemporaryKind kind = TemporaryKind::kUnnamedWherePossible) : m_kind(kind) {}
    ~AtomicFile();  // discards an output that was not committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Starts the temporary file beside `path`. Returns false with *error set to "PATH: cannot
    // create the output beside it: REASON".
    bool Open(const std::string& path, std::string* error);
    // Appends bytes. Returns false with *error set to "PATH: cannot write the output: REASON".
    bool Write(const void* data, size_t size, std::string* error);
    // Flushes the file to disk, puts it at the path (replacing an old file in one step) and
    // flushes the folder. Returns false with *error set when any step fails; the temporary file
    // is then gone and an old file at the path is as it was.
    bool Commit(std::string* error);
    // Removes the temporary file; an old file at the path stays as it was.
    void Discard();

    // Whether the temporary file has no name (for tests).
    bool unnamed() const {
        return m_fd >= 0 && m_temporary.empty();
    }

  private:
    TemporaryKind m_kind;
    std::string m_path;
    std::string m_temporary;  // the named temporary file, or empty when unnamed
    int m_fd = -1;
};

// A new folder of files.
class AtomicFolder {
  public:
    explicit AtomicFolder(TemporaryKind kind = TemporaryKind::kUnnamedWherePossible)
        : m_kind(kind) {}
    ~AtomicFolder();  // discards a folder that was not committed
    AtomicFolder(const AtomicFolder&) = delete;
    AtomicFolder& operator=(const AtomicFolder&) = delete;

    // Prepares the folder `path`, which must not exist or be an empty folder. Returns false with
    // *error set ("PATH: exists and is not empty", "PATH: cannot create the folder: REASON").
    bool Open(const std::string& path, std::string* error);
    // Starts the file `name` (a plain file name); Write then appends to it.
    bool StartFile(const std::string& name, std::string* error);
    bool Write(const void* data, size_t size, std::string* error);
    // Flushes every file, gathers them in a temporary folder beside the path, flushes it and
    // renames it to the path, then flushes the parent. Returns false with *error set when any
    // step fails, and then nothing is left at the path.
    bool Commit(std::string* error);
    void Discard();

  private:
    struct File {
        std::string name;
        int fd;
    };

    bool FailWrite(const std::string& what, std::string* error);

    TemporaryKind m_kind;
    std::string m_path, m_parent;
    bool m_unnamed = false;
    std::string m_temporary;  // the temporary folder, once it exists
    std::vector<File> m_files;
};
