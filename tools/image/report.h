// What pack_image prints about packages: the report of a check, and the package table. Both show
// the files in the same columns.
#pragma once

#include <string>

#include "package_folder.h"
#include "verify_package.h"

// The report of a check, ready to print: layout, the table the check followed and where it came
// from, table of files, verdict ("OK..." or "FAILED: " and the failure, on the last line).
std::string FormatPackageReport(const PackageCheck& check);

// The package table, ready to print: each file's number, name, size and stretch of the inflated
// bytes, and the total.
std::string FormatPackageTable(const PackageTable& table);
