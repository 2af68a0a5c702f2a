// The package table of a release folder: its files, in the order of a table the launcher knows
// and then by name, checked against the table rules.
#pragma once

#include <string>

#include "io/file_info.h"
#include "package/package_table.h"

// Makes the table of the release folder `folder`: the rows of `order` whose names the folder
// holds (matched ignoring ASCII letter case, spelled as the folder spells them) in `order`'s
// order, then every other file in byte order of its name, each with its size. Refuses a folder
// of more than kTableRowLimit entries before it looks at them, saying how many rows the default
// launcher has room for. Refuses, with *error naming the file and the rule: a name NameRuleBroken
// refuses, an entry that is not a plain file (a folder, a link to a folder, a pipe or device, a
// dangling link; a link to a plain file is followed when it belongs to the running user or to root,
// and refused, naming it, its target and its owner, otherwise), a file of 4 GiB or more, two names
// that differ only by case, a folder without the installer or the lock file, a total over
// PackageTotalLimit(); and, when `output` is given, the file it names (where the table is being
// written, which would list itself).
bool MakeTableFromFolder(const std::string& folder, const PackageTable& order, OwnedTable* table,
                         std::string* error, const FileIdentity* output = nullptr);
