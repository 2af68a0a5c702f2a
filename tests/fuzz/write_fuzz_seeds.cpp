// write_fuzz_seeds DIR [IMAGE...]: writes the fixed inputs of the fuzz targets, and those that
// each package image IMAGE gives them, as files DIR/payload/NAME, DIR/package_image/NAME and
// DIR/pe_image/NAME: the seeds of scripts/fuzz.sh.
#include <stdio.h>
#include <sys/stat.h>

#include "fuzz_rows.h"
#include "support/host/host_files.h"

namespace {

bool WriteRows(const std::string& folder, const std::vector<FuzzRow>& rows) {
    (void)mkdir(folder.c_str(), 0755);  // an existing folder is written into
    for (const FuzzRow& row : rows) {
        FILE* file = fopen((folder + "/" + row.name).c_str(), "wb");
        bool written = file != nullptr &&
                       fwrite(row.input.data(), 1, row.input.size(), file) == row.input.size();
        if (file != nullptr) written = fclose(file) == 0 && written;
        if (!written) {
            fprintf(stderr, "write_fuzz_seeds: cannot write %s/%s\n", folder.c_str(),
                    row.name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: write_fuzz_seeds DIR [IMAGE...]\n");
        return 2;
    }
    std::string dir = argv[1];
    FuzzRows rows = RegressionRows();
    for (int i = 2; i < argc; ++i) {
        std::string path = argv[i];
        std::vector<uint8_t> image = ReadFileBytes(path);
        if (image.empty()) {
            fprintf(stderr, "write_fuzz_seeds: cannot read %s\n", argv[i]);
            return 1;
        }
        AddImageRows("image-" + path.substr(path.find_last_of('/') + 1),
                     std::string(image.begin(), image.end()), &rows);
    }
    (void)mkdir(dir.c_str(), 0755);
    bool ok = WriteRows(dir + "/payload", rows.payload) &&
              WriteRows(dir + "/package_image", rows.packageImage) &&
              WriteRows(dir + "/pe_image", rows.peImage);
    return ok ? 0 : 1;
}
