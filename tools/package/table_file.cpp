#include "package/table_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>

#include "io/file_source.h"
#include "io/paths.h"
#include "io/printable.h"

namespace {

const size_t kNameLimit = kPayloadNameSize - 1;  // the terminator takes the last byte

const char kInstallerName[] = "setup.exe";  // the launcher starts it under this name
const char kLockFileName[] = "_ISDEL.EXE";  // the watcher follows the installer by its lock

const char* const kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// The reserved device name `name` stands for ("CON" for "con.txt" or "CON .log"), or "".
std::string DeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();  // Windows drops them
    for (const char* device : kDeviceNames) {
        if (strcasecmp(base.c_str(), device) == 0) return device;
    }
    return "";
}

// Returns "" when `path` is a plain file (or a link to one) and sets *size; otherwise what it
// is, as a phrase for the message.
std::string NotAPlainFile(const std::string& path, uint64_t* size) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) return std::string("cannot be read: ") + strerror(errno);
    struct stat info = link;
    bool isLink = S_ISLNK(link.st_mode);
    if (isLink && stat(path.c_str(), &info) != 0) return "a link to nothing";
    const char* kind = S_ISDIR(info.st_mode)                            ? "a folder"
                       : S_ISFIFO(info.st_mode)                         ? "a named pipe"
                       : S_ISSOCK(info.st_mode)                         ? "a socket"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                       : !S_ISREG(info.st_mode)                         ? "not a plain file"
                                                                        : nullptr;
    if (kind == nullptr) {
        *size = static_cast<uint64_t>(info.st_size);
        return "";
    }
    return std::string(isLink ? "a link to " : "") + kind;
}

// Reads a decimal size without leading zeros into *size; a size of 4 GiB or more stays at or
// above kPackageFileSizeLimit however many digits it has. Returns false when `digits` is no such
// number.
bool ParseSize(const std::string& digits, uint64_t* size) {
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
    *size = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        if (*size < kPackageFileSizeLimit) *size = *size * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

PayloadEntry Row(uint32_t size, const std::string& name) {
    PayloadEntry row = {};
    row.size = size;
    memcpy(row.name, name.data(), std::min(name.size(), kNameLimit));
    return row;
}

}  // namespace

uint64_t PackageTotalLimit() {
    // The largest total whose image, at the stream's largest, still ends below the limit; the
    // bound grows with the total, so the limit is found by halving.
    uint64_t low = 0, high = kPackageImageSizeLimit;
    while (low + 1 < high) {
        uint64_t mid = low + (high - low) / 2;
        if (kPayloadOffset + compressBound(static_cast<uLong>(mid)) < kPackageImageSizeLimit) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

std::string NameRuleBroken(const std::string& name) {
    if (name.empty()) return "the name is empty";
    if (name.size() > kNameLimit) {
        return "the name is " + std::to_string(name.size()) + " bytes long; a row holds at most " +
               std::to_string(kNameLimit) + " (its name field is " +
               std::to_string(kPayloadNameSize) + " bytes with the terminator)";
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c > 0x7e) {
            char text[200];
            snprintf(text, sizeof text,
                     "the name holds the byte 0x%02x, which is not printable ASCII (the "
                     "launcher's names are ANSI, and only ASCII is the same in every code page)",
                     c);
            return text;
        }
        if (strchr("\\/:*?\"<>|", c) != nullptr) {
            return std::string("the name holds '") + static_cast<char>(c) +
                   "', which no Windows file name may hold (none of \\ / : * ? \" < > |)";
        }
    }
    if (name.back() == '.') return "the name ends in a dot, which Windows drops from file names";
    if (name.back() == ' ') return "the name ends in a space, which Windows drops from file names";
    std::string device = DeviceName(name);
    if (!device.empty()) {
        return "the name is the Windows device name " + device +
               " (reserved with or without an extension)";
    }
    return "";
}

bool CheckTableRules(const std::vector<PayloadEntry>& rows, const std::vector<std::string>& places,
                     const std::string& whole, std::string* error) {
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string broken = NameRuleBroken(rows[i].name);
        if (!broken.empty()) {
            *error = places[i] + ": " + broken;
            return false;
        }
    }
    // Rows by their names in lower case, so that names of one file sit side by side; of two
    // such names the later row is named second.
    std::vector<size_t> byName(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) byName[i] = i;
    std::sort(byName.begin(), byName.end(), [&rows](size_t a, size_t b) {
        int order = strcasecmp(rows[a].name, rows[b].name);
        return order != 0 ? order < 0 : a < b;
    });
    for (size_t k = 1; k < byName.size(); ++k) {
        if (strcasecmp(rows[byName[k - 1]].name, rows[byName[k]].name) == 0) {
            *error = places[byName[k - 1]] + " and " + places[byName[k]] +
                     ": the names differ only by letter case, and name one file on Windows";
            return false;
        }
    }
    bool installer = false, lockFile = false;
    uint64_t total = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        installer = installer || strcasecmp(rows[i].name, kInstallerName) == 0;
        lockFile = lockFile || strcasecmp(rows[i].name, kLockFileName) == 0;
        total += rows[i].size;
    }
    if (!installer) {
        *error = whole + ": no " + kInstallerName +
                 " (in any letter case): the launcher starts the installer by that name";
        return false;
    }
    if (!lockFile) {
        *error = whole + ": no " + kLockFileName +
                 " (in any letter case): the launcher follows the installer by that file's lock";
        return false;
    }
    if (total > PackageTotalLimit()) {
        *error = whole + ": the files total " + std::to_string(total) + " bytes, more than " +
                 std::to_string(PackageTotalLimit()) +
                 ": the package image must stay under 2 GiB (" +
                 std::to_string(kPackageImageSizeLimit) +
                 " bytes), since the launcher's C runtime counts stream positions in signed 32 "
                 "bits";
        return false;
    }
    return true;
}

bool ParseTableFile(const std::string& text, const std::string& path, OwnedTable* table,
                    std::string* error) {
    std::vector<PayloadEntry> rows;
    std::vector<std::string> places;
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::string place = path + ":" + std::to_string(number);
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        if (line.back() == '\r') {
            *error = place +
                     ": the line ends in a carriage return; save the file with plain "
                     "line feeds";
            return false;
        }
        size_t space = line.find(' ');
        uint64_t size = 0;
        if (space == std::string::npos || !ParseSize(line.substr(0, space), &size)) {
            *error = place +
                     ": expected the size in bytes (decimal, no leading zeros), one space and "
                     "the file name";
            return false;
        }
        std::string name = line.substr(space + 1);
        std::string broken = NameRuleBroken(name);
        if (!broken.empty()) {
            *error = place + ": " + broken;
            return false;
        }
        if (size >= kPackageFileSizeLimit) {
            *error = place + ": " + Quoted(name) + ": " + line.substr(0, space) +
                     " bytes: a package file must be under 4 GiB (" +
                     std::to_string(kPackageFileSizeLimit) + " bytes), a row's size has 32 bits";
            return false;
        }
        rows.push_back(Row(static_cast<uint32_t>(size), name));
        places.push_back(place + ": " + Quoted(name));
    }
    if (!CheckTableRules(rows, places, path, error)) return false;
    table->rows = rows;
    return true;
}

bool ReadTableFile(const std::string& path, OwnedTable* table, std::string* error) {
    FileSource file;
    if (!file.Open(path, error)) return false;
    if (file.Size() > kTableFileSizeLimit) {
        *error = path + ": size: expected a table file of at most " +
                 std::to_string(kTableFileSizeLimit) + " bytes, got " + std::to_string(file.Size());
        return false;
    }
    std::string text(static_cast<size_t>(file.Size()), '\0');
    if (!file.ReadAt(0, reinterpret_cast<uint8_t*>(&text[0]), text.size(), error)) return false;
    return ParseTableFile(text, path, table, error);
}

std::string FormatTableFile(const PackageTable& table) {
    std::string text =
        "# Package table: the size in bytes, one space, the file name; rows in payload order.\n"
        "# " +
        std::to_string(table.count) + " files, " + std::to_string(table.Total()) + " bytes.\n";
    for (int i = 0; i < table.count; ++i) {
        text += std::to_string(table.rows[i].size) + " " + table.rows[i].name + "\n";
    }
    return text;
}

bool MakeTableFromFolder(const std::string& folder, const PackageTable& order, OwnedTable* table,
                         std::string* error, const FileIdentity* output) {
    std::vector<std::string> names;
    if (!ListFolderNames(folder, &names)) {
        *error = folder + ": cannot open the release folder: " + strerror(errno);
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
        FileIdentity identity;
        if (output != nullptr && IdentifyFile(path, &identity) && identity == *output) {
            *error = path + ": the table is being written to this file, in the release folder, " +
                     "where it would list itself; write it outside the folder";
            return false;
        }
        uint64_t size = 0;
        std::string kind = NotAPlainFile(path, &size);
        if (!kind.empty()) {
            *error = path + ": " + kind + ": a package holds plain files only";
            return false;
        }
        if (size >= kPackageFileSizeLimit) {
            *error = path + ": " + std::to_string(size) +
                     " bytes: a package file must be under 4 GiB (" +
                     std::to_string(kPackageFileSizeLimit) + " bytes), a row's size has 32 bits";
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
        rows.push_back(Row(sizes[i], names[i]));
        places.push_back(JoinPath(folder, names[i]));
    }
    if (!CheckTableRules(rows, places, folder, error)) return false;
    table->rows = rows;
    return true;
}

int FirstDifferentRow(const PackageTable& a, const PackageTable& b) {
    for (int row = 0; row < a.count || row < b.count; ++row) {
        if (row >= a.count || row >= b.count) return row;
        if (a.rows[row].size != b.rows[row].size ||
            strncmp(a.rows[row].name, b.rows[row].name, kPayloadNameSize) != 0) {
            return row;
        }
    }
    return -1;
}

std::string DescribeRow(const PackageTable& table, int row) {
    if (row < 0 || row >= table.count) return "no row " + std::to_string(row);
    return std::string(table.rows[row].name) + " of " + std::to_string(table.rows[row].size) +
           (table.rows[row].size == 1 ? " byte" : " bytes");
}

bool IsBuiltInTable(const PackageTable& table) {
    return FirstDifferentRow(table, kBuiltInTable) == -1;
}
