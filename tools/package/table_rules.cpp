#include "package/table_rules.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>

namespace {

const size_t kNameLimit = kPayloadNameSize - 1;  // the terminator takes the last byte

const char kInstallerName[] = PAYLOAD_INSTALLER_NAME;  // the launcher starts it under this name
const char kLockFileName[] =
    PAYLOAD_LOCK_FILE_NAME;  // the watcher follows the installer by its lock

// The device names Windows reserves in every folder: four plain ones, and COM and LPT with a
// digit, where the superscript digits 1, 2 and 3 count too (in the ANSI code page and in UTF-8).
const char* const kPlainDevices[] = {"CON", "PRN", "AUX", "NUL"};
const char* const kNumberedDevices[] = {"COM", "LPT"};
struct DeviceDigit {
    const char* bytes;  // as a name holds it
    const char* shown;  // as the refusal shows it, in UTF-8
};
const DeviceDigit kDeviceDigits[] = {
    {"0", "0"},
    {"1", "1"},
    {"2", "2"},
    {"3", "3"},
    {"4", "4"},
    {"5", "5"},
    {"6", "6"},
    {"7", "7"},
    {"8", "8"},
    {"9", "9"},
    {"\xb9", "\xc2\xb9"},
    {"\xb2", "\xc2\xb2"},
    {"\xb3", "\xc2\xb3"},
    {"\xc2\xb9", "\xc2\xb9"},
    {"\xc2\xb2", "\xc2\xb2"},
    {"\xc2\xb3", "\xc2\xb3"},
};

// The reserved device name `name` stands for ("CON" for "con.txt" or "CON .log"), or "".
std::string DeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();  // Windows drops them
    for (const char* device : kPlainDevices) {
        if (strcasecmp(base.c_str(), device) == 0) return device;
    }
    for (const char* device : kNumberedDevices) {
        if (base.size() <= 3 || strncasecmp(base.c_str(), device, 3) != 0) continue;
        for (const DeviceDigit& digit : kDeviceDigits) {
            if (base.compare(3, std::string::npos, digit.bytes) == 0) {
                return std::string(device) + digit.shown;
            }
        }
    }
    return "";
}

// Whether `name` is in 8.3 form, as a short name is (in any letter case): a base of 1 to 8
// characters, then at most one dot and an extension of 1 to 3, none of them a space or one of
// + , ; = [ ]. Windows gives every other name a short name of its own as well.
bool InShortForm(const std::string& name) {
    size_t dot = name.find('.');
    size_t base = dot == std::string::npos ? name.size() : dot;
    size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (base < 1 || base > 8 || extension > 3 || (dot != std::string::npos && extension == 0) ||
        name.find('.', base + 1) != std::string::npos) {
        return false;
    }
    return name.find_first_of(" +,;=[]") == std::string::npos;
}

// Whether `name` looks like a short name Windows makes for a longer one: in 8.3 form, with a
// '~' and a digit after it in its base ("LONGNA~1.CAB").
bool LooksLikeAShortName(const std::string& name) {
    if (!InShortForm(name)) return false;
    std::string base = name.substr(0, name.find('.'));
    size_t tilde = base.find('~');
    return tilde != std::string::npos && tilde + 1 < base.size() && base[tilde + 1] >= '0' &&
           base[tilde + 1] <= '9';
}

}  // namespace

int RowsWithinBudget(uint32_t bytesBesideTable) {
    uint64_t taken = uint64_t{bytesBesideTable} + kTableRowsOffset + kRecordBytes;
    return taken >= kPayloadOffset ? 0
                                   : static_cast<int>((kPayloadOffset - taken) / kTableRowBytes);
}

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
    std::string device = DeviceName(name);
    if (!device.empty()) {
        return "the name is the Windows device name " + device +
               " (reserved with or without an extension)";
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
    // A table file's row is the size, one space and the name: these would read otherwise there.
    if (name[0] == ' ') {
        return "the name starts with a space, which a table file cannot tell from two spaces "
               "after the size";
    }
    if (name.find(" #") != std::string::npos) {
        return "the name holds \" #\", which a table file reads as a comment after the row";
    }
    if (name.back() == '.') return "the name ends in a dot, which Windows drops from file names";
    if (name.back() == ' ') return "the name ends in a space, which Windows drops from file names";
    return "";
}

std::string FileSizeRuleBroken(const std::string& sizeText) {
    return sizeText + " bytes: a package file must be under 4 GiB (" +
           std::to_string(kPackageFileSizeLimit) + " bytes), a row's size has 32 bits";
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
        const char* first = rows[byName[k - 1]].name;
        const char* second = rows[byName[k]].name;
        if (strcasecmp(first, second) == 0) {
            *error = places[byName[k - 1]] + " and " + places[byName[k]] +
                     (strcmp(first, second) == 0
                          ? ": the same name twice, and one file would be written over the other"
                          : ": the names differ only by letter case, and name one file on Windows");
            return false;
        }
    }
    // A name of the form Windows gives as the short name of a longer one could be that other
    // file's short name, and the launcher's second open of it would cut the first file short.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!LooksLikeAShortName(rows[i].name)) continue;
        for (size_t k = 0; k < rows.size(); ++k) {
            if (k != i && !InShortForm(rows[k].name)) {
                *error = places[i] +
                         ": the name has the form of a short name Windows makes (8.3, '~' and a "
                         "digit), and Windows may give that short name to " +
                         places[k] +
                         ", whose name is not in 8.3 form; the launcher would write one file "
                         "over the other";
                return false;
            }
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

PayloadEntry TableRow(uint32_t size, const std::string& name) {
    PayloadEntry row = {};
    row.size = size;
    memcpy(row.name, name.data(), std::min(name.size(), kNameLimit));
    return row;
}
