// A folder of package files against a package table: checked without reading, then read in
// pieces in table order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "io/file_source.h"
#include "package/package_table.h"

// Checks, without reading any file, that `folder` holds exactly the files of `table`, each a
// regular file of its table size, and sets *paths to their paths in table order. Otherwise
// returns false and sets *error to one line naming the first offending file with the expected
// and the actual value: a missing file, a file of the wrong size, a directory, or (checked last)
// an extra entry in the folder.
bool CheckPackageFolder(const std::string& folder, const PackageTable& table,
                        std::vector<std::string>* paths, std::string* error);

// Reads the files of a checked folder in table order, a piece at a time, each file open only
// while it is read.
class PackageFolderReader {
  public:
    PackageFolderReader(const PackageTable& table, const std::vector<std::string>& paths)
        : m_table(table), m_paths(paths) {}
    // Reads the next `size` bytes of row `row` into `buffer`: rows in order, each row's bytes in
    // order, never past its size. Returns false with *error set when the file cannot be read or
    // is no longer its table size.
    bool Read(int row, uint8_t* buffer, size_t size, std::string* error);

  private:
    PackageTable m_table;
    std::vector<std::string> m_paths;
    FileSource m_file;
    int m_row = -1;
    uint64_t m_offset = 0;
};
