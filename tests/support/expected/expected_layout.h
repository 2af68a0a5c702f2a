// Where things must be, written out once for every test like the texts beside it
// (expected_texts.h): where a package image's payload starts, the fake machine's paths and the
// paths and names the launcher forms from them. Never taken from the program's own definitions,
// so a slip there fails the tests; the Wine cases read the payload offset through
// print_expected_texts.
#pragma once

#include <stdint.h>

// The first payload byte of a package image: the program image is padded up to it.
const uint32_t kExpectedPayloadOffset = 81920;

// The program image record that pack writes after the rows of the program image's table
// section: its tag, the kind of digest (SHA-256) and where the digest stands in it. The digest
// covers the first kExpectedPayloadOffset bytes with the PE checksum, the certificate table's
// directory entry and the digest itself read as zeros.
const char kExpectedRecordTag[] = "IMAGEREC";  // 8 bytes, no terminator in the image
const uint32_t kExpectedRecordDigestKind = 1;
const uint32_t kExpectedRecordDigestAt = 12;
const uint32_t kExpectedRecordBytes = 44;
// The launcher's package table section: a header, then a row per package file, then the record.
const uint32_t kExpectedTableHeaderBytes = 16;
const uint32_t kExpectedTableRowBytes = 260;

// The fake's answers (support/fake_system.cpp): the running executable and the Windows
// directory.
const char kTestModulePath[] = "C:\\Downloads\\package.exe";
const char kTestWindowsDir[] = "C:\\WINDOWS";
// The launcher's hidden main window: its class and title.
const char kExpectedMainWindowClass[] = "MyWin";
const char kExpectedMainWindowTitle[] = "DIZ";

// The room the extraction gives the wide module path, in characters: the longest path Windows
// gives (32,767 characters) and its terminator.
const unsigned kExpectedModulePathCapacity = 32768;

// What the extraction forms from kTestWindowsDir: the work directory and the spool file beside
// it; and the package file the watcher probes as the installer's lock.
const char kTestWorkDir[] = "C:\\WINDOWS\\qobrutmp";
const char kTestSpoolPath[] = "C:\\WINDOWS\\qobrutmpunz";
// Their names in the Windows directory, as the Wine cases find them in a prefix's.
const char kExpectedWorkDirName[] = "qobrutmp";
const char kExpectedSpoolName[] = "qobrutmpunz";
// The lock file's name, as the built-in table spells it; a table of another release may spell it
// in other letter case and put it in another row (support/package_data.h finds it by name).
const char kExpectedLockFileName[] = "_ISDEL.EXE";
const int kExpectedLockFileRow = 11;  // its row of the built-in package table

// The installer the launcher starts in the work directory, and the switch it passes.
const char kExpectedInstallerName[] = "setup.exe";
const char kExpectedInstallerSwitch[] = "-SMS";

// The names of the mutex that lets one launcher at a time work: the global one, and the
// session's own for systems that refuse the global name.
const char kExpectedGlobalLockName[] = "Global\\qobrutmp work directory";
const char kExpectedSessionLockName[] = "qobrutmp work directory";
