// The damaged package images that verify and unpack must refuse, one named row each.
#pragma once

#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// One damaged image: how to damage a sound one, whether the folder is compared, and a part of
// the first fault verify must name.
struct DamageCase {
    const char* name;
    std::function<void(std::vector<uint8_t>*, const std::string& package)> damage;
    bool compareFolder;
    std::function<std::string(const std::vector<uint8_t>&)> expectedFailure;
};

// The rows; those with compareFolder set damage the folder's side, or are found only against it.
const std::vector<DamageCase>& DamageCases();

// Prints a row as its name (defined where the rows are first instantiated).
void PrintTo(const DamageCase& row, std::ostream* os);
