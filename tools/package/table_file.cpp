#include "package/table_file.h"

#include "io/file_source.h"
#include "package/table_rules.h"

namespace {

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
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

}  // namespace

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
            *error = place + ": " + Quoted(name) + ": " + FileSizeRuleBroken(line.substr(0, space));
            return false;
        }
        if (rows.size() == static_cast<size_t>(kTableRowLimit)) {
            *error = place + ": more than " + std::to_string(kTableRowLimit) +
                     " rows; a launcher of " + std::to_string(kPayloadOffset) +
                     " bytes has room for fewer than a tenth of them at " +
                     std::to_string(kTableRowBytes) + " bytes a row";
            return false;
        }
        rows.push_back(TableRow(static_cast<uint32_t>(size), name));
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
