#include "package/package_folder.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include "io/file_info.h"
#include "io/input_folder.h"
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

bool CheckPackageFolder(const std::string& folder, const PackageTable& table, PackageFiles* files,
                        std::string* error) {
    PackageLinkRule links;
    InputFolder input(&links);
    std::vector<std::string> names;
    if (!input.Open(folder, "cannot open the package folder", error)) return false;
    if (!input.ListNames(&names)) {
        *error = folder + ": cannot open the package folder: " + strerror(errno);
        return false;
    }
    *files = PackageFiles();
    files->folder = folder;
    for (int i = 0; i < table.count; ++i) {
        const PayloadEntry& entry = table.rows[i];
        std::string path = JoinPath(folder, entry.name);
        FolderEntry found;
        bool listed = false;
        for (const std::string& name : names) listed = listed || name == entry.name;
        if (listed && !input.LookAt(entry.name, &found, error)) return false;
        if (!found.reached) {
            std::string variant = CaseVariant(names, entry.name);
            *error = path + ": missing: expected a package file of " + std::to_string(entry.size) +
                     " bytes" +
                     (variant.empty()
                          ? ""
                          : " (the folder has \"" + variant + "\"; names are case-sensitive)");
            return false;
        }
        const FileInfo& info = found.info;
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
        files->names.push_back(entry.name);
        files->paths.push_back(path);
        files->checked.push_back(info);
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
    // m_row starts at -1, so the first call opens a file too; later calls for the same row go on
    // at m_offset.
    if (row != m_row) {
        m_row = row;
        m_offset = 0;
        if (!m_folderOpen &&
            !m_folder.Open(m_files.folder, "cannot open the package folder", error)) {
            return false;
        }
        m_folderOpen = true;
        // The folder was checked before; a file that has changed since is not the one checked.
        if (!m_folder.OpenFile(m_files.names[row], m_files.checked[row], &m_file, error)) {
            return false;
        }
    }
    if (!m_file.ReadAt(m_offset, buffer, size, error)) return false;
    m_offset += size;
    // A row of 10 bytes read as 4, 4 and 2 gets here on the third call only. An empty row gets
    // here on a call with size 0.
    if (m_offset == m_table.rows[row].size) {
        // Read whole: it must still be as it was checked, or its bytes may be of two versions.
        FileInfo now;
        if (!m_file.LookAgain(&now, error)) return false;
        m_file.Close();
        if (!SameUnchangedFile(m_files.checked[row], now)) {
            *error = ChangedFileRefusal(m_files.paths[row]);
            return false;
        }
    }
    return true;
}
