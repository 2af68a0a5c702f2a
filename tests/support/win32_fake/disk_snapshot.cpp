/*
 * Turns the host folders under g_fake.root into a map from Windows paths to contents, and reports
 * how two such maps differ. SnapshotDisk picks the drive folders and AddTree walks down each one,
 * building the host path and the Windows path side by side.
 */
#include "support/win32_fake/disk_snapshot.h"

#include <ctype.h>
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/win32_fake/fake_win32.h"

const char kDirectoryEntry[] = "<directory>";

namespace {

std::string ReadWhole(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Adds everything below `hostPath` (whose Windows form is `windowsPath`) to `image`.
void AddTree(const std::string& hostPath, const std::string& windowsPath, DiskImage* image) {
    DIR* dir = opendir(hostPath.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string childHost = hostPath + "/" + name;
        std::string childWindows = windowsPath + "\\" + name;
        struct stat info;
        // lstat does not follow a symbolic link, so a link to a folder is not descended into and a
        // cycle of links cannot make the recursion endless.
        if (lstat(childHost.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            (*image)[childWindows] = kDirectoryEntry;
            AddTree(childHost, childWindows, image);
        } else {
            (*image)[childWindows] = ReadWhole(childHost);
        }
    }
    closedir(dir);
}

std::string Describe(const DiskImage& image, const std::string& path) {
    auto found = image.find(path);
    if (found == image.end()) return "missing";
    if (found->second == kDirectoryEntry) return "a directory";
    return std::to_string(found->second.size()) + " bytes";
}

}  // namespace

DiskImage SnapshotDisk() {
    DiskImage image;
    DIR* root = opendir(g_fake.root.c_str());
    if (root == nullptr) return image;
    while (dirent* entry = readdir(root)) {
        std::string drive = entry->d_name;
        // The length test also drops "." and "..". The cast is needed because isalpha is undefined
        // for negative char values.
        if (drive.size() != 1 || !isalpha(static_cast<unsigned char>(drive[0]))) continue;
        AddTree(g_fake.root + "/" + drive, drive + ":", &image);
    }
    closedir(root);
    return image;
}

std::string DescribeDiskDifferences(const DiskImage& expected, const DiskImage& actual) {
    std::string report;
    DiskImage all = expected;
    // insert keeps entries that are already there, so `all` becomes the union of the paths, each
    // visited once and in sorted order. Only its keys are used; the contents are looked up in the
    // two maps themselves.
    all.insert(actual.begin(), actual.end());
    for (const auto& entry : all) {
        const std::string& path = entry.first;
        auto want = expected.find(path);
        auto got = actual.find(path);
        if (want != expected.end() && got != actual.end() && want->second == got->second) continue;
        std::string wanted = Describe(expected, path);
        std::string found = Describe(actual, path);
        // Two different files of 12 bytes would otherwise both read "12 bytes", and the line would
        // show no difference.
        if (wanted == found) found += " of other content";
        report += "  " + path + ": expected " + wanted + ", got " + found + "\n";
    }
    return report;
}
