// The rows of a package table as "size name" strings, for comparing tables in one view.
#pragma once

#include <string>
#include <vector>

#include "package/package_table.h"

inline std::vector<std::string> RowTexts(const PackageTable& table) {
    std::vector<std::string> rows;
    for (int i = 0; i < table.count; ++i) {
        rows.push_back(std::to_string(table.rows[i].size) + " " + table.rows[i].name);
    }
    return rows;
}
