#include "package/package_table.h"

const PackageTable kBuiltInTable = {kPayloadFiles, kPayloadFileCount};

bool IsBuiltInTable(const PackageTable& table) {
    return FirstDifferentRow(table, kBuiltInTable) == -1;
}
