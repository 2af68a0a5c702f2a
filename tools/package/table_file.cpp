#include "package/table_file.h"

#include <ctype.h>
#include <string.h>

#include <map>
#include <vector>

#include "io/file_source.h"
#include "package/package_links.h"
#include "package/table_rules.h"

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";  // UTF-8's, which some editors put first
const char kRowShape[] = "the size in bytes, one space, the file name";

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

std::string SizeText(uint64_t size) {
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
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

// "a space" or "a tab" for the blank `c`, or null for another character.
const char* Blank(char c) {
    return c == ' ' ? "a space" : c == '\t' ? "a tab" : nullptr;
}

// The mistakes of a row's layout that a text editor hides, as "what is wrong; what to write
// instead": a blank before the size or at the end, another blank than the one space between the
// size and the name, a comment after the row. Returns "" when the row `line` has none.
std::string LayoutMistake(const std::string& line) {
    if (Blank(line[0]) != nullptr) {
        return std::string("the line starts with ") + Blank(line[0]) +
               "; write the size at the start of the line";
    }
    size_t digitsEnd = line.find_first_not_of("0123456789");
    if (digitsEnd == 0 || digitsEnd == std::string::npos) return "";
    if (line[digitsEnd] == '\t') return "a tab between the size and the name; write one space";
    if (line[digitsEnd] != ' ' || digitsEnd + 1 == line.size()) return "";
    std::string name = line.substr(digitsEnd + 1);
    if (name[0] == ' ') {
        return "two spaces between the size and the name; write one space (a name does not "
               "start with a space)";
    }
    if (name[0] == '\t') return "a space and a tab between the size and the name; write one space";
    size_t comment = name.find(" #");
    if (comment != std::string::npos) {
        return "a comment after the row (" + name.substr(comment + 1) +
               "); write it on a line of its own that starts with #";
    }
    if (Blank(name.back()) != nullptr) {
        const char* blank = Blank(name.back());
        while (!name.empty() && Blank(name.back()) != nullptr) name.pop_back();
        return "the name " + Quoted(name) + " is followed by " + blank +
               ", which Windows drops from file names; end the line with the name";
    }
    return "";
}

// Where each name stands, for the rows read so far: by the name in lower case, the row's line
// and its index among the rows.
struct NameSeen {
    int line;
    size_t row;
};

// The refusal of row `row` of `rows`, on line `line`, when an earlier row of `seen` has its name
// in any letter case: the same row again, the same name with another size, or a name that
// differs only by letter case. Returns "" when its name is new, and adds it to *seen.
std::string RepeatedName(const std::vector<PayloadEntry>& rows, size_t row, int line,
                         std::map<std::string, NameSeen>* seen) {
    std::string key = rows[row].name;
    for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    auto earlier = seen->find(key);
    if (earlier == seen->end()) {
        (*seen)[key] = {line, row};
        return "";
    }
    const PayloadEntry& first = rows[earlier->second.row];
    const std::string firstLine = "line " + std::to_string(earlier->second.line);
    if (strcmp(first.name, rows[row].name) != 0) {
        return Quoted(rows[row].name) + " and " + Quoted(first.name) + " of " + firstLine +
               " differ only by letter case, and name one file on Windows; keep one of the two "
               "rows";
    }
    if (first.size == rows[row].size) {
        return "line " + std::to_string(line) + " repeats " + firstLine + "; delete one of them";
    }
    return Quoted(rows[row].name) + " again, of " + SizeText(rows[row].size) + " (" + firstLine +
           " has it with " + SizeText(first.size) +
           "); a table lists each file once: delete the "
           "wrong row";
}

}  // namespace

bool ParseTableFile(const std::string& text, const std::string& path, OwnedTable* table,
                    std::string* error) {
    std::vector<PayloadEntry> rows;
    std::vector<std::string> places;
    std::map<std::string, NameSeen> seen;
    auto refuse = [&](int number, const std::string& why) {
        *error = path + ":" + std::to_string(number) + ": " + why;
        return false;
    };
    if (text.compare(0, strlen(kByteOrderMark), kByteOrderMark) == 0) {
        return refuse(1,
                      "the file starts with a UTF-8 byte-order mark; save it without one, as "
                      "plain ASCII");
    }
    size_t start = 0;
    int number = 1;
    // Ends past the last line; `number` is then the line after it.
    for (; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        if (line.back() == '\r') {
            return refuse(number,
                          "the line ends in a carriage return; save the file with plain line "
                          "feeds");
        }
        std::string mistake = LayoutMistake(line);
        if (!mistake.empty()) return refuse(number, mistake);
        size_t space = line.find(' ');
        uint64_t size = 0;
        if (space == std::string::npos || !ParseSize(line.substr(0, space), &size)) {
            return refuse(number,
                          "expected the size in bytes (decimal, no leading zeros), one space and "
                          "the file name");
        }
        std::string name = line.substr(space + 1);
        std::string broken = NameRuleBroken(name);
        if (!broken.empty()) return refuse(number, broken);
        if (size >= kPackageFileSizeLimit) {
            return refuse(number, Quoted(name) + ": " + FileSizeRuleBroken(line.substr(0, space)));
        }
        if (rows.size() == static_cast<size_t>(kTableRowLimit)) {
            return refuse(number, "more than " + std::to_string(kTableRowLimit) +
                                      " rows; a launcher of " + std::to_string(kPayloadOffset) +
                                      " bytes has room for fewer than a tenth of them at " +
                                      std::to_string(kTableRowBytes) + " bytes a row");
        }
        rows.push_back(TableRow(static_cast<uint32_t>(size), name));
        places.push_back(path + ":" + std::to_string(number) + ": " + Quoted(name));
        std::string repeated = RepeatedName(rows, rows.size() - 1, number, &seen);
        if (!repeated.empty()) return refuse(number, repeated);
    }
    if (rows.empty()) {
        return refuse(number, std::string(text.empty() ? "the file is empty"
                                                       : "no rows, only comments and blank lines") +
                                  "; write a row per package file: " + kRowShape);
    }
    if (!CheckTableRules(rows, places, path, error)) return false;
    table->rows = rows;
    return true;
}

bool ReadTableFile(const std::string& path, OwnedTable* table, std::string* error) {
    FileSource file;
    PackageLinkRule links;
    if (!file.OpenWalked(path, &links, error)) return false;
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
