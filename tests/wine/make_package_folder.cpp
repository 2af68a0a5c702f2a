// Writes a package folder for the Wine tests and the demo: the fifteen files of the package
// table, with the table's names and sizes. SETUP.EXE is the test installer padded with zero
// bytes to its row's size; every other file has the deterministic contents of
// package_content.h, which the test installer checks.
//
//   make_package_folder --installer FILE --out DIR   write the folder
//   make_package_folder --broken-setup --out DIR     SETUP.EXE of the right size, but no program
//   make_package_folder --list                       print "index size name" for every row
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../src/payload/payload_table.h"
#include "../win32/package_content.h"

namespace {

// Reads the whole file `path` into `bytes`. Returns false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == NULL) return false;
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {  // ends at the end of the file
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    return !failed;
}

// Writes `bytes` to `path`. Returns false on any failure.
bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == NULL) return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

// The contents of row `row` by the deterministic sequence.
std::vector<unsigned char> DeterministicContents(uint32_t row) {
    std::vector<unsigned char> bytes(kPayloadFiles[row].size);
    for (uint32_t offset = 0; offset < bytes.size(); ++offset) {  // ends after the last byte
        bytes[offset] = PackageFileByte(row, offset);
    }
    return bytes;
}

int Usage() {
    fprintf(stderr,
            "usage: make_package_folder --installer FILE --out DIR\n"
            "       make_package_folder --broken-setup --out DIR\n"
            "       make_package_folder --list\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string installer, out;
    bool brokenSetup = false;
    for (int i = 1; i < argc; ++i) {  // ends after the last argument
        if (strcmp(argv[i], "--list") == 0) {
            for (int row = 0; row < kPayloadFileCount; ++row) {  // every row of the table
                printf("%d %u %s\n", row, kPayloadFiles[row].size, kPayloadFiles[row].name);
            }
            return 0;
        }
        if (strcmp(argv[i], "--broken-setup") == 0) {
            brokenSetup = true;
        } else if (strcmp(argv[i], "--installer") == 0 && i + 1 < argc) {
            installer = argv[++i];
        } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else {
            return Usage();
        }
    }
    if (out.empty() || installer.empty() == !brokenSetup) return Usage();

    std::vector<unsigned char> setup;
    if (brokenSetup) {
        setup = DeterministicContents(0);
    } else {
        if (!ReadWholeFile(installer, &setup)) {
            fprintf(stderr, "make_package_folder: cannot read %s\n", installer.c_str());
            return 1;
        }
        if (setup.size() > kPayloadFiles[0].size) {
            fprintf(stderr, "make_package_folder: %s: expected at most %u bytes, got %zu\n",
                    installer.c_str(), kPayloadFiles[0].size, setup.size());
            return 1;
        }
        setup.resize(kPayloadFiles[0].size, 0);
    }

    mkdir(out.c_str(), 0755);
    for (int row = 0; row < kPayloadFileCount; ++row) {  // every row of the table
        std::string path = out + "/" + kPayloadFiles[row].name;
        if (!WriteWholeFile(path, row == 0 ? setup : DeterministicContents(row))) {
            fprintf(stderr, "make_package_folder: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
