// The rules every package table keeps, whatever it comes from (a table file, a release folder,
// the table a program image carries): what the launcher can carry and the installer survives.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "payload/payload_table.h"

// A package file must be smaller than 4 GiB: a row's size has 32 bits.
const uint64_t kPackageFileSizeLimit = uint64_t(1) << 32;
// The package image must be smaller than 2 GiB: the launcher's C runtime counts stream positions
// in signed 32 bits.
const uint64_t kPackageImageSizeLimit = uint64_t(1) << 31;

// The bytes of the default launcher's image outside its package table section, as the Win32
// build makes it (a test with that build holds this figure to the launcher built). Everything
// but that section stays the same whatever the table.
const uint32_t kDefaultLauncherBytesBesideTable = 65536;

// How many rows a launcher carries whose image has `bytesBesideTable` bytes outside its table
// section: what is left of kPayloadOffset bytes once the section's header and the program image
// record have theirs, in rows of kTableRowBytes (0 when nothing is left).
int RowsWithinBudget(uint32_t bytesBesideTable);

// The largest total of package files whose package image stays under kPackageImageSizeLimit,
// whatever the files hold: the program image's room plus the largest zlib stream of that many
// bytes.
uint64_t PackageTotalLimit();

// Returns "" when `name` may be a package file's name; otherwise the rule it breaks, as a phrase
// ("the name holds ':', which no Windows file name may hold"). Names must be 1 to 255 bytes of
// printable ASCII without \ / : * ? " < > |, must not start with a space, hold " #" (which a
// table file would not read back), or end in a dot or a space, and must not be a reserved device
// name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 and COM and LPT with the superscript digits 1,
// 2 and 3, in the ANSI code page or in UTF-8; with or without an extension, in any letter case),
// which is told before any other rule.
std::string NameRuleBroken(const std::string& name);

// The rule a file of `sizeText` bytes (as the size is written) breaks when it is
// kPackageFileSizeLimit or more: "4294967296 bytes: a package file must be under 4 GiB ...".
std::string FileSizeRuleBroken(const std::string& sizeText);

// Checks the rules of a whole table: every name (NameRuleBroken), no name twice in any letter
// case, no name in 8.3 form with '~' and a digit in its base ("LONGNA~1.CAB") when another row's
// name is not in 8.3 form (Windows may give it that short name), a PAYLOAD_INSTALLER_NAME and a
// PAYLOAD_LOCK_FILE_NAME in some letter case, the total under PackageTotalLimit(). `places[i]`
// says where row i comes from in messages ("T:12", "DIR/NAME") and `whole` where the table does.
// Returns false with *error set to one line naming the row (or the table) and the rule.
bool CheckTableRules(const std::vector<PayloadEntry>& rows, const std::vector<std::string>& places,
                     const std::string& whole, std::string* error);

// A row of `size` bytes named `name` (cut to the name field's room).
PayloadEntry TableRow(uint32_t size, const std::string& name);
