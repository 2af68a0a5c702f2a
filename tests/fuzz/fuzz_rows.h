// The fixed inputs of the fuzz targets: named edge cases, every finding of a fuzz run, and the
// inputs that package images give each target. make test replays them; scripts/fuzz.sh writes
// them out as the seeds of its corpus.
#pragma once

#include <string>
#include <vector>

struct FuzzRow {
    std::string name;
    std::string input;
};

// The rows of each target, by target.
struct FuzzRows {
    std::vector<FuzzRow> payload;       // the extraction (payload_input_check.h)
    std::vector<FuzzRow> packageImage;  // verify and unpack (package_image_check.h)
    std::vector<FuzzRow> peImage;       // the PE reader (pe_image_check.h)
};

// The named edge cases of every target, then the findings of fuzz runs: every file of
// tests/fuzz/findings/TARGET (scripts/fuzz.sh copies each new finding there).
FuzzRows RegressionRows();

// Adds the inputs that the package image `image` gives each target, named `name`: its payload
// for the extraction, its program image and payload for verify and unpack, its program image for
// the PE reader.
void AddImageRows(const std::string& name, const std::string& image, FuzzRows* rows);
