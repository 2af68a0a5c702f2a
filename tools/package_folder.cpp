#include "package_folder.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "payload/payload_table.h"

namespace {

// Returns the names in `folder` other than "." and "..", sorted so that reports do not depend on
// the order the file system lists them in. Returns false and sets *error when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>* names, std::string* error) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = folder + ": cannot open the package folder: " + strerror(errno);
        return false;
    }
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        std::string name = entry->d_name;  // the loop ends when readdir has no more entries
        if (name != "." && name != "..") names->push_back(name);
    }
    closedir(dir);
    std::sort(names->begin(), names->end());
    return true;
}

bool IsTableName(const std::string& name) {
    for (int i = 0; i < kPayloadFileCount; ++i) {  // ends at a match or after row 14
        if (name == kPayloadFiles[i].name) return true;
    }
    return false;
}

// Returns the folder entry that differs from `name` only in letter case, or "".
std::string CaseVariant(const std::vector<std::string>& names, const char* name) {
    for (const std::string& entry : names) {  // ends at a match or after the last entry
        if (entry != name && strcasecmp(entry.c_str(), name) == 0) return entry;
    }
    return "";
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = path + ": expected a regular file, got " +
                 (S_ISDIR(info.st_mode) ? "a directory" : "something else");
        fclose(file);
        return false;
    }
    size_t start = bytes->size();
    bytes->resize(start + static_cast<size_t>(info.st_size));
    size_t got = fread(bytes->data() + start, 1, static_cast<size_t>(info.st_size), file);
    bool readFailed = ferror(file) != 0;
    int readErrno = errno;
    fclose(file);
    if (readFailed || got != static_cast<size_t>(info.st_size)) {
        *error = path + ": cannot read: expected " + std::to_string(info.st_size) + " bytes, got " +
                 std::to_string(got) +
                 (readFailed ? std::string(" (") + strerror(readErrno) + ")" : "");
        bytes->resize(start);
        return false;
    }
    return true;
}

bool ReadPackageFolder(const std::string& folder, std::vector<uint8_t>* contents,
                       std::string* error) {
    std::vector<std::string> names;
    if (!ListFolder(folder, &names, error)) return false;
    for (int i = 0; i < kPayloadFileCount; ++i) {  // ends after row 14 or at the first fault
        const PayloadEntry& entry = kPayloadFiles[i];
        std::string path = JoinPath(folder, entry.name);
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            std::string variant = CaseVariant(names, entry.name);
            *error = path + ": missing: expected a package file of " + std::to_string(entry.size) +
                     " bytes" +
                     (variant.empty()
                          ? ""
                          : " (the folder has \"" + variant + "\"; names are case-sensitive)");
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            *error = path + ": expected a package file of " + std::to_string(entry.size) +
                     " bytes, got a directory";
            return false;
        }
        if (static_cast<uint64_t>(info.st_size) != entry.size) {
            *error = path + ": size: expected " + std::to_string(entry.size) + " bytes, got " +
                     std::to_string(info.st_size);
            return false;
        }
        if (!ReadWholeFile(path, contents, error)) return false;
    }
    for (const std::string& name : names) {  // ends after the last folder entry
        if (!IsTableName(name)) {
            *error = JoinPath(folder, name) + ": extra file: expected only the " +
                     std::to_string(kPayloadFileCount) + " files of the package table";
            return false;
        }
    }
    return true;
}
