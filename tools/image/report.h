// What pack_image prints about packages: the report of a check and the package table, which show
// the files in the same columns, and the table's listing for scripts.
#pragma once

#include <functional>
#include <string>

#include "image/check.h"
#include "package/package_table.h"

// The report of a check, ready to print: layout, the table the check followed and where it came
// from, table of files, verdict ("OK..." or "FAILED: " and the failure, on the last line).
std::string FormatPackageReport(const PackageCheck& check);

// The package table, ready to print: each file's number, name, size and stretch of the inflated
// bytes, and the total.
std::string FormatPackageTable(const PackageTable& table);

// The package table for scripts, a fact per line: "payload-offset N", where the payload starts in
// a package image, then "row SIZE NAME" for each file in payload order.
std::string FormatTableRows(const PackageTable& table);

// The check for scripts, a fact per line: "image-sha256 HEX" (the SHA-256 of the whole file, "-"
// when it could not be read), "row SIZE SHA256 NAME" for each file of the table the check
// followed (the SHA-256 of its inflated bytes, `rowDigest(row)`, "-" when that is "": the stream
// did not deliver all of them), "signature none|valid|invalid" and, last, "verdict ok|failed".
std::string FormatCheckRows(const PackageCheck& check, const std::string& imageDigest,
                            const std::function<std::string(int)>& rowDigest);
