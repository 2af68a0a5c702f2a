// A folder of package files against a package table: checked without reading, then read in
// pieces in table order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "io/file_info.h"
#include "io/file_source.h"
#include "io/input_folder.h"
#include "package/package_links.h"
#include "package/package_table.h"

// The files of a checked package folder, in table order: their names and paths, and what each
// file was when it was checked, which it must still be when it is read.
struct PackageFiles {
    std::string folder;
    std::vector<std::string> names;
    std::vector<std::string> paths;
    std::vector<FileInfo> checked;
};

// Checks, without reading any file, that `folder` holds exactly the files of `table`, each a
// regular file of its table size, and sets *files to them in table order. A link in the folder
// counts as the file it leads to when it belongs to the running user or to root (PackageLinkRule).
// Otherwise returns false and sets *error to one line naming the first offending file with the
// expected and the actual value: a missing file, a file of the wrong size, a directory, a link of
// another account, or (checked last) an extra entry in the folder.
bool CheckPackageFolder(const std::string& folder, const PackageTable& table, PackageFiles* files,
                        std::string* error);

// Reads the files of a checked folder in table order, a piece at a time, each file open only
// while it is read, and only while it is the file that was checked: one that was replaced or
// changed since, or changes while it is read, is refused.
class PackageFolderReader {
  public:
    PackageFolderReader(const PackageTable& table, const PackageFiles& files)
        : m_table(table), m_files(files) {}
    // The folder holds the rule it follows, which stays where it is.
    PackageFolderReader(const PackageFolderReader&) = delete;
    PackageFolderReader& operator=(const PackageFolderReader&) = delete;
    // Reads the next `size` bytes of row `row` into `buffer`: rows in order, each row's bytes in
    // order, never past its size. Returns false with *error set when the file cannot be read, is
    // no longer its table size, or is no longer the file checked, unchanged.
    bool Read(int row, uint8_t* buffer, size_t size, std::string* error);

  private:
    PackageTable m_table;
    PackageFiles m_files;
    PackageLinkRule m_links;
    InputFolder m_folder{&m_links};
    bool m_folderOpen = false;
    FileSource m_file;
    int m_row = -1;
    uint64_t m_offset = 0;
};
