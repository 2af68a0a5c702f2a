#include "package/package_table.h"

#include <string.h>

uint64_t PackageTable::Total() const {
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) total += rows[i].size;
    return total;
}

int FirstDifferentRow(const PackageTable& a, const PackageTable& b) {
    for (int row = 0; row < a.count || row < b.count; ++row) {
        // Tables of 3 and 5 rows that agree on the first 3 differ at row 3. Returning here also
        // keeps the reads below inside both tables.
        if (row >= a.count || row >= b.count) return row;
        if (a.rows[row].size != b.rows[row].size ||
            strncmp(a.rows[row].name, b.rows[row].name, kPayloadNameSize) != 0) {
            return row;
        }
    }
    return -1;
}

std::string DescribeRow(const PackageTable& table, int row) {
    if (row < 0 || row >= table.count) return "no row " + std::to_string(row);
    return std::string(table.rows[row].name) + " of " + std::to_string(table.rows[row].size) +
           (table.rows[row].size == 1 ? " byte" : " bytes");
}
