/*
 * Generates package bytes from row number and offset, so equal tables give equal contents in every
 * run. PackageContent joins the rows, ZlibStream deflates them and PackageImage puts the result
 * behind a blank program part; DefaultPackageImage chains all three. WritePackageFolder writes the
 * same row contents to disk, one file per row. The row lookups return indexes into the table they
 * were given.
 */
#include "support/package/package_data.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "support/expected/expected_layout.h"
#include "support/package/package_content.h"

const PayloadEntry kSmallPackageFiles[] = {
    {23, "SETUP.EXE"},  {0, "DATA.TAG"},   {41, "data1.cab"},    {7, "LANG.DAT"},
    {1, "layout.bin"},  {12, "OS.DAT"},    {30, "setup.bmp"},    {5, "SETUP.INI"},
    {9, "SETUP.lid"},   {27, "setup.ins"}, {16, "_INST32I.EX_"}, {11, "_ISDEL.EXE"},
    {19, "_SETUP.DLL"}, {33, "_sys1.cab"}, {8, "_user1.cab"},
};
const int kSmallPackageFileCount = sizeof kSmallPackageFiles / sizeof kSmallPackageFiles[0];

// Each byte depends on `row` and its own offset alone, so a shorter result is a prefix of a longer
// one for the same row.
std::string PackageBytes(size_t size, uint32_t row) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(PackageFileByte(row, static_cast<uint32_t>(i)));
    }
    return bytes;
}

std::string PackageFileContent(const PayloadEntry* table, int row) {
    return PackageBytes(table[row].size, static_cast<uint32_t>(row));
}

std::string PackageContent(const PayloadEntry* table, int count) {
    std::string bytes;
    for (int row = 0; row < count; ++row) bytes += PackageFileContent(table, row);
    return bytes;
}

// Adds up the sizes before `row`. In kSmallPackageFiles rows 1 and 2 both start at 23, as row 1 is
// empty; passing the row count gives the total size.
uint32_t RowOffset(const PayloadEntry* table, int row) {
    uint32_t offset = 0;
    for (int i = 0; i < row; ++i) offset += table[i].size;
    return offset;
}

int LockFileRow(const PayloadEntry* table, int count) {
    for (int row = 0; row < count; ++row) {
        if (strcasecmp(table[row].name, kExpectedLockFileName) == 0) return row;
    }
    return -1;
}

// The table needs at least one row. The strict comparison keeps the first of equal rows.
int LargestRow(const PayloadEntry* table, int count) {
    int largest = 0;
    for (int row = 1; row < count; ++row) {
        if (table[row].size > table[largest].size) largest = row;
    }
    return largest;
}

// The linked table must have a lock file row, because the index found is used directly.
std::string TestLockFilePath() {
    return std::string(kTestWorkDir) + "\\" +
           kPayloadFiles[LockFileRow(kPayloadFiles, kPayloadFileCount)].name;
}

int InstallerRow(const PayloadEntry* table, int count) {
    for (int row = 0; row < count; ++row) {
        if (strcasecmp(table[row].name, "setup.exe") == 0) return row;
    }
    return -1;
}

std::string ZlibStream(const std::string& data, int level) {
    // compressBound gives the worst-case size, so compress2 cannot run out of room. It then sets
    // `length` to the bytes really written, and the string is cut to that.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string stream(length, '\0');
    int result = compress2(reinterpret_cast<Bytef*>(&stream[0]), &length,
                           reinterpret_cast<const Bytef*>(data.data()),
                           static_cast<uLong>(data.size()), level);
    if (result != Z_OK) return std::string();  // only a wrong level gets here
    stream.resize(length);
    return stream;
}

std::string PackageImage(const std::string& payload) {
    std::string image = "MZ";
    image.resize(kExpectedPayloadOffset, '\0');
    return image + payload;
}

const std::string& DefaultPackageImage() {
    // Built on the first call and kept, so later calls skip the deflating and the reference stays
    // valid.
    static const std::string image = PackageImage(ZlibStream(PackageContent()));
    return image;
}

bool WritePackageFolder(const std::string& folder, std::string* error,
                        const std::string* setupExe) {
    int installer = InstallerRow(kPayloadFiles, kPayloadFileCount);
    // Both checks on `setupExe` come before the folder is touched, so a refused installer leaves
    // nothing on disk.
    if (setupExe != nullptr && installer < 0) {
        *error = "the package table has no setup.exe row for the installer";
        return false;
    }
    if (setupExe != nullptr && setupExe->size() > kPayloadFiles[installer].size) {
        *error = "row " + std::to_string(installer) + " (" + kPayloadFiles[installer].name +
                 ") takes at most " + std::to_string(kPayloadFiles[installer].size) +
                 " bytes, got " + std::to_string(setupExe->size());
        return false;
    }
    (void)mkdir(folder.c_str(), 0755);  // an existing folder is written into
    for (int row = 0; row < kPayloadFileCount; ++row) {
        std::string path = folder + "/" + kPayloadFiles[row].name;
        std::string content = PackageFileContent(kPayloadFiles, row);
        if (row == installer && setupExe != nullptr) {
            content = *setupExe;
            // Keeps the file at its row's size: an installer of 20 bytes in a row of 23 gets 3
            // zeros.
            content.resize(kPayloadFiles[installer].size, '\0');
        }
        FILE* file = fopen(path.c_str(), "wb");
        bool written =
            file != nullptr && fwrite(content.data(), 1, content.size(), file) == content.size();
        // The file is closed even after a failed write, and a failing close counts too, because
        // buffered bytes may reach the disk only then.
        if (file != nullptr) written = fclose(file) == 0 && written;
        // The first failure ends the work; files written before it stay in the folder.
        if (!written) {
            *error = path + ": cannot write: " + strerror(errno);
            return false;
        }
    }
    return true;
}
