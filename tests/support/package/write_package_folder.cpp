// Writes a package folder of the package table it is linked with (write_package_folder: the
// built-in one; write_second_table_folder: the tests' second release) for the Wine tests, the
// demo and the timing: setup.exe (in the table's letter case) is the given installer padded
// with zero bytes to its row's size, every other file has the contents of package_content.h,
// which the test installer checks.
//
//   write_package_folder --installer FILE --out DIR   write the folder
//   write_package_folder --broken-setup --out DIR     setup.exe of the right size, but no program
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/package/package_data.h"

namespace {

int Usage() {
    fprintf(stderr,
            "usage: write_package_folder --installer FILE --out DIR\n"
            "       write_package_folder --broken-setup --out DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string installer, out;
    bool brokenSetup = false;
    for (int i = 1; i < argc; ++i) {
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

    std::string setup, error;
    if (!brokenSetup) {
        std::ifstream in(installer, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            fprintf(stderr, "write_package_folder: cannot read %s\n", installer.c_str());
            return 1;
        }
        setup = bytes.str();
    }
    if (!WritePackageFolder(out, &error, brokenSetup ? nullptr : &setup)) {
        fprintf(stderr, "write_package_folder: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
