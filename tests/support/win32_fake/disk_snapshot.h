// What the fake's drives hold, as Windows paths, for comparing the disk after a run with what a
// failure is allowed to leave there.
#pragma once

#include <map>
#include <string>

// Windows path ("C:\WINDOWS\qobrutmp") -> file content, or kDirectoryEntry for a folder.
typedef std::map<std::string, std::string> DiskImage;

extern const char kDirectoryEntry[];

// Every folder and file below the fake root, drive folders excluded.
DiskImage SnapshotDisk();

// One line per path where the two differ ("C:\x: expected 12 bytes, got missing"); empty when
// they are equal.
std::string DescribeDiskDifferences(const DiskImage& expected, const DiskImage& actual);
