/*
 * Reads a whole file into memory and walks its PE section table to find where the sections' raw
 * data ends, which the caller gets next to the file's length.
 */
#include "bench_program_image.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

uint32_t Little32(const unsigned char* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint16_t Little16(const unsigned char* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// End of the raw data of the furthest section, from the PE headers in `file`; 0 if not PE.
uint64_t SectionsEnd(const std::vector<unsigned char>& file) {
    // The first 0x40 bytes must be present before the offset of the PE header can be read at 0x3C.
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return 0;
    uint32_t pe = Little32(&file[0x3C]);
    if (pe + 24 > file.size() || memcmp(&file[pe], "PE\0\0", 4) != 0) return 0;
    uint16_t sectionCount = Little16(&file[pe + 6]);
    uint16_t optionalSize = Little16(&file[pe + 20]);
    uint64_t table = pe + 24 + optionalSize, end = 0;
    for (uint16_t i = 0; i < sectionCount; ++i) {  // ends after the last section header
        uint64_t header = table + 40ull * i;
        if (header + 40 > file.size()) return 0;
        // Widened to 64 bits so that the sum cannot wrap; raw data at 0x400 of 0x200 bytes ends at
        // 0x600.
        uint64_t sectionEnd =
            static_cast<uint64_t>(Little32(&file[header + 20])) + Little32(&file[header + 16]);
        if (sectionEnd > end) end = sectionEnd;
    }
    return end;
}

}  // namespace

ProgramImageSize ReadProgramImageSize(const std::string& path) {
    ProgramImageSize size = {false, 0, 0};
    FILE* file = fopen(path.c_str(), "rb");
    if (file == NULL) return size;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(file);
    // Set for a file that opened, PE or not; a file without PE headers shows only in a zero
    // sectionsEnd.
    size.present = true;
    size.fileSize = bytes.size();
    size.sectionsEnd = SectionsEnd(bytes);
    return size;
}
