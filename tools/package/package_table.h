// Package tables as the tool holds them: the rows of package files in payload order, seen
// through a view (the built-in table, rows in memory) or owned, and compared row for row.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "payload/payload_table.h"

// A view of rows of package files in payload order: the built-in table, or any other.
struct PackageTable {
    const PayloadEntry* rows;
    int count;
    // The sum of the rows' sizes: the length of the inflated payload.
    uint64_t Total() const;
};

// The table the tool is built with (kPayloadFiles). It and IsBuiltInTable live in
// built_in_table.cpp, the one source of package/ that needs a generated table: the rest, the
// format of tables, is also the build's reader of table files, which generates that table.
extern const PackageTable kBuiltInTable;

// A package table with rows of its own.
struct OwnedTable {
    std::vector<PayloadEntry> rows;
    PackageTable View() const {
        return {rows.data(), static_cast<int>(rows.size())};
    }
};

// Returns the first row in which `a` and `b` differ (by name, exactly, or by size), counting a
// row that only one of them has; -1 when they are the same table.
int FirstDifferentRow(const PackageTable& a, const PackageTable& b);

// "data1.cab of 547865 bytes" for row `row` of `table`, or "no row N" past its end.
std::string DescribeRow(const PackageTable& table, int row);

// Whether `table` is the built-in table, row for row.
bool IsBuiltInTable(const PackageTable& table);
