#include "package/package_folder.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include "io/file_info.h"
#include "io/paths.h"

namespace {

bool IsTableName(const PackageTable& table, const std::string& name) {
    for (int i = 0; i < table.count; ++i) {
        if (name == table.rows[i].name) return true;
    }
    return false;
}

// Returns the folder entry that differs from `name` only in letter case, or "".
std::string CaseVariant(const std::vector<std::string>& names, const char* name) {
    for (const std::string& entry : names) {
        if (entry != name && strcasecmp(entry.c_str(), name) == 0) return entry;
    }
    return "";
}

}  // namespace

bool CheckPackageFolder(const std::string& folder, const PackageTable& table,
                        std::vector<std::string>* paths, std::string* error) {
    std::vector<std::string> names;
    if (!ListFolderNames(folder, &names)) {
        *error = folder + ": cannot open the package folder: " + strerror(errno);
        return false;
    }
    paths->clear();
    for (int i = 0; i < table.count; ++i) {
        const PayloadEntry& entry = table.rows[i];
        std::string path = JoinPath(folder, entry.name);
        FileInfo info;
        if (!LookAtPath(path, &info)) {
            std::string variant = CaseVariant(names, entry.name);
            *error = path + ": missing: expected a package file of " + std::to_string(entry.size) +
                     " bytes" +
                     (variant.empty()
                          ? ""
                          : " (the folder has \"" + variant + "\"; names are case-sensitive)");
            return false;
        }
        if (info.kind == FileKind::kDirectory) {
            *error = path + ": expected a package file of " + std::to_string(entry.size) +
                     " bytes, got " + FileKindPhrase(info.kind);
            return false;
        }
        if (info.kind != FileKind::kRegular) {
            *error = path + ": expected a package file of " + std::to_string(entry.size) +
                     " bytes, got something other than a regular file";
            return false;
        }
        if (info.size != entry.size) {
            *error = path + ": size: expected " + std::to_string(entry.size) + " bytes, got " +
                     std::to_string(info.size);
            return false;
        }
        paths->push_back(path);
    }
    for (const std::string& name : names) {
        if (!IsTableName(table, name)) {
            *error = JoinPath(folder, name) + ": extra file: expected only the " +
                     std::to_string(table.count) + " files of the package table";
            return false;
        }
    }
    return true;
}

bool PackageFolderReader::Read(int row, uint8_t* buffer, size_t size, std::string* error) {
    if (row != m_row) {
        m_row = row;
        m_offset = 0;
        if (!m_file.Open(m_paths[row], error)) return false;
        // The folder was checked before; a file that has changed since is not the one checked.
        if (m_file.Size() != m_table.rows[row].size) {
            *error = m_paths[row] + ": size: expected " + std::to_string(m_table.rows[row].size) +
                     " bytes, got " + std::to_string(m_file.Size()) +
                     " (it changed during the run)";
            return false;
        }
    }
    if (!m_file.ReadAt(m_offset, buffer, size, error)) return false;
    m_offset += size;
    if (m_offset == m_table.rows[row].size) m_file.Close();
    return true;
}
