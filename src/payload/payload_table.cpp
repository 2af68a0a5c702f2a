#include "payload_table.h"

// Payload order. Names keep their exact letter case.
const PayloadEntry kPayloadFiles[kPayloadFileCount] = {
    {59904, "SETUP.EXE"},  {106, "DATA.TAG"},     {547865, "data1.cab"},    {4557, "LANG.DAT"},
    {353, "layout.bin"},   {417, "OS.DAT"},       {1270, "setup.bmp"},      {30, "SETUP.INI"},
    {49, "SETUP.lid"},     {56488, "setup.ins"},  {300178, "_INST32I.EX_"}, {8192, "_ISDEL.EXE"},
    {11264, "_SETUP.DLL"}, {186233, "_sys1.cab"}, {45288, "_user1.cab"},
};
