#include "package/release_folder.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include "io/file_info.h"
#include "io/input_folder.h"
#include "io/paths.h"
#include "io/printable.h"
#include "package/package_links.h"
#include "package/table_file.h"
#include "package/table_rules.h"

namespace {

// What a release folder's entry of kind `kind` is, in the words of its refusal, which speak of
// folders and devices as a package's user does; null for a plain file.
const char* EntryKindWords(FileKind kind) {
    switch (kind) {
        case FileKind::kRegular:
            return nullptr;
        case FileKind::kDirectory:
            return "a folder";
        case FileKind::kNamedPipe:
            return "a named pipe";
        case FileKind::kSocket:
            return "a socket";
        case FileKind::kCharacterDevice:
        case FileKind::kBlockDevice:
            return "a device";
        case FileKind::kSymbolicLink:
        case FileKind::kOther:
            break;
    }
    return "not a plain file";
}

// Returns "" when `entry` is a plain file (or a link to one); otherwise what it is, as a phrase
// for the message.
std::string NotAPlainFile(const FolderEntry& entry) {
    if (!entry.reached) return "a link to nothing";
    const char* kind = EntryKindWords(entry.info.kind);
    if (kind == nullptr) return "";
    return std::string(entry.isLink ? "a link to " : "") + kind;
}

}  // namespace

bool MakeTableFromFolder(const std::string& folder, const PackageTable& order, OwnedTable* table,
                         std::string* error, const FileIdentity* output) {
    PackageLinkRule links;
    InputFolder release(&links);
    std::vector<std::string> names;
    if (!release.Open(folder, "cannot open the release folder", error)) return false;
    if (!release.ListNames(&names)) {
        *error = folder + ": cannot open the release folder: " + strerror(errno);
        return false;
    }
    // Before any file is looked at: a table of more rows is refused wherever it goes.
    if (names.size() > static_cast<size_t>(kTableRowLimit)) {
        *error = folder + ": " + std::to_string(names.size()) + " files, more than the " +
                 std::to_string(kTableRowLimit) + " rows a table may have; within its " +
                 std::to_string(kPayloadOffset) + " bytes the default launcher has room for " +
                 std::to_string(RowsWithinBudget(kDefaultLauncherBytesBesideTable)) + " rows of " +
                 std::to_string(kTableRowBytes) + " bytes";
        return false;
    }
    std::vector<uint32_t> sizes;
    for (const std::string& name : names) {
        std::string path = JoinPath(folder, name);
        std::string broken = NameRuleBroken(name);
        if (!broken.empty()) {
            *error = JoinPath(folder, Printable(name)) + ": " + broken;
            return false;
        }
        FolderEntry entry;
        if (!release.LookAt(name, &entry, error)) return false;
        if (output != nullptr && entry.reached && entry.info.identity == *output) {
            *error = path + ": the table is being written to this file, in the release folder, " +
                     "where it would list itself; remove " + path + " and write the table " +
                     "outside the folder";
            return false;
        }
        std::string kind = NotAPlainFile(entry);
        if (!kind.empty()) {
            *error = path + ": " + kind + ": a package holds plain files only";
            return false;
        }
        uint64_t size = entry.info.size;
        if (size >= kPackageFileSizeLimit) {
            *error = path + ": " + FileSizeRuleBroken(std::to_string(size));
            return false;
        }
        sizes.push_back(static_cast<uint32_t>(size));
    }
    // The rows `order` names first, in its order, then the rest in byte order of their names.
    std::vector<bool> taken(names.size(), false);
    std::vector<size_t> picks;
    for (int row = 0; row < order.count; ++row) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (!taken[i] && strcasecmp(names[i].c_str(), order.rows[row].name) == 0) {
                taken[i] = true;
                picks.push_back(i);
                break;
            }
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (!taken[i]) picks.push_back(i);
    }
    std::vector<PayloadEntry> rows;
    std::vector<std::string> places;
    for (size_t i : picks) {
        rows.push_back(TableRow(sizes[i], names[i]));
        places.push_back(JoinPath(folder, names[i]));
    }
    if (!CheckTableRules(rows, places, folder, error)) return false;
    table->rows = rows;
    return true;
}
