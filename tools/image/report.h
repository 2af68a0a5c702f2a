// What pack_image prints about packages: the report of a check, and the package table. Both show
// the files in the same columns.
#pragma once

#include <string>

#include "image/check.h"
#include "package/package_folder.h"

// The report of a check, ready to print: layout, the table the check followed and where it came
// from, table of files, verdict ("OK..." or "FAILED: " and the failure, on the last line).
std::string FormatPackageReport(const PackageCheck& check);

// The package table, ready to print: each file's number, name, size and stretch of the inflated
// bytes, and the total.
std::string FormatPackageTable(const PackageTable& table);
