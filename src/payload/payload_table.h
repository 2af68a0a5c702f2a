// Layout of the package image and the table of the package files it carries.
//
// The package image is a program image padded to kPayloadOffset, followed by one zlib stream
// that inflates to the package files concatenated in table order. The table is the only record
// of where one file ends and the next begins; the launcher and the packing tool both read it.
#pragma once

#include <stdint.h>

const uint32_t kPayloadOffset = 81920;  // 0x14000: end of the program image, first payload byte

const int kPayloadNameSize = 256;  // a plain file name, zero-terminated, zero-padded

struct PayloadEntry {
    uint32_t size;                // bytes of the file and of its stretch of the inflated payload
    char name[kPayloadNameSize];  // no drive or directory part
};

const int kPayloadFileCount = 15;

extern const PayloadEntry kPayloadFiles[kPayloadFileCount];

// The row of the package file the installer keeps open while it works ("_ISDEL.EXE"): the
// hand-off watches it to learn when the installer is done with the package.
const int kInstallerLockRow = 11;
