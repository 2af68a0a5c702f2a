#include "fuzz_tables.h"

#include <zlib.h>

const PayloadEntry kSmallFiles[] = {
    {64, "SETUP.EXE"},  {3, "DATA.TAG"},   {200, "data1.cab"},    {17, "LANG.DAT"},
    {0, "layout.bin"},  {9, "OS.DAT"},     {120, "setup.bmp"},    {30, "SETUP.INI"},
    {49, "SETUP.lid"},  {77, "setup.ins"}, {150, "_INST32I.EX_"}, {12, "_ISDEL.EXE"},
    {25, "_SETUP.DLL"}, {90, "_sys1.cab"}, {45, "_user1.cab"},
};
const int kSmallFileCount = sizeof kSmallFiles / sizeof kSmallFiles[0];

bool FullTableTurn(FullTable fullTable, const uint8_t* data, size_t size) {
    return fullTable == FullTable::kAlways || (adler32(1, data, static_cast<uInt>(size)) & 31) == 0;
}
