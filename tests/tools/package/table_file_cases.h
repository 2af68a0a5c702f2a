// The table-file cases that every reader of table files must judge alike: the tool's
// (table_file_test.cpp) and the build's, generate_payload_table, with pack_image table --table
// beside it (table_readers_agree_test.cpp).
#pragma once

// One table file and what reading it must give: the rows, or the one-line refusal
// ("FILE:LINE: what is wrong; what to write instead" where a line is at fault).
struct TableFileCase {
    const char* name;
    const char* text;
    const char* expected;  // rows joined by "|", or the whole refusal
};

inline const TableFileCase kTableFiles[] = {
    {"RowsCommentsAndBlankLines", "# a table\n\n1 setup.exe\n   \n#x\n0 read me.txt\n2 _ISDEL.EXE",
     "1 setup.exe|0 read me.txt|2 _ISDEL.EXE"},
    {"LargestSize", "4294967295 setup.exe\n1 _ISDEL.EXE\n",
     "T: the files total 4294967296 bytes, more than 2146746516: the package image must stay "
     "under 2 GiB (2147483648 bytes), since the launcher's C runtime counts stream positions in "
     "signed 32 bits"},
    {"EmptyName", "1 setup.exe\n1 _ISDEL.EXE\n5 \n", "T:3: the name is empty"},
    {"SizeOf4GiB", "4294967296 setup.exe\n",
     "T:1: \"setup.exe\": 4294967296 bytes: a package file must be under 4 GiB (4294967296 "
     "bytes), a row's size has 32 bits"},
    {"SizeOfManyDigits", "123456789012345678901234567890 setup.exe\n",
     "T:1: \"setup.exe\": 123456789012345678901234567890 bytes: a package file must be under 4 "
     "GiB (4294967296 bytes), a row's size has 32 bits"},
    {"LeadingZero", "07 setup.exe\n",
     "T:1: expected the size in bytes (decimal, no leading zeros), one space and the file name"},
    {"NoName", "1 setup.exe\n7\n",
     "T:2: expected the size in bytes (decimal, no leading zeros), one space and the file name"},
    {"WindowsLineEnds", "1 setup.exe\r\n1 _ISDEL.EXE\r\n",
     "T:1: the line ends in a carriage return; save the file with plain line feeds"},
    {"DeviceName", "1 setup.exe\n1 _ISDEL.EXE\n1 PRN.dat\n",
     "T:3: the name is the Windows device name PRN (reserved with or without an extension)"},
    // What a text editor hides: each names its line, what is wrong and what to write instead.
    {"TwoSpaces", "1 setup.exe\n5000  _ISDEL.EXE\n",
     "T:2: two spaces between the size and the name; write one space (a name does not start "
     "with a space)"},
    {"TwoSpacesOnAnyRow", "1 setup.exe\n1 _ISDEL.EXE\n3  read me.txt\n",
     "T:3: two spaces between the size and the name; write one space (a name does not start "
     "with a space)"},
    {"TabForTheSpace", "1\tsetup.exe\n",
     "T:1: a tab between the size and the name; write one space"},
    {"IndentedRow", "1 setup.exe\n 1 _ISDEL.EXE\n",
     "T:2: the line starts with a space; write the size at the start of the line"},
    {"SpaceAfterTheName", "1 setup.exe \n1 _ISDEL.EXE\n",
     "T:1: the name \"setup.exe\" is followed by a space, which Windows drops from file names; end "
     "the line with the name"},
    {"CommentAfterTheRow", "1 setup.exe\n5000 _ISDEL.EXE # lock file\n",
     "T:2: a comment after the row (# lock file); write it on a line of its own that starts with "
     "#"},
    {"ByteOrderMark", "\xEF\xBB\xBF# table\n1 setup.exe\n1 _ISDEL.EXE\n",
     "T:1: the file starts with a UTF-8 byte-order mark; save it without one, as plain ASCII"},
    {"RowRepeated", "1 setup.exe\n1 _ISDEL.EXE\n3 read me.txt\n# notes\n\n\n3 read me.txt\n",
     "T:7: line 7 repeats line 3; delete one of them"},
    {"NameRepeatedWithAnotherSize", "40000 setup.exe\n1 _ISDEL.EXE\n9 setup.exe\n",
     "T:3: \"setup.exe\" again, of 9 bytes (line 1 has it with 40000 bytes); a table lists each "
     "file once: delete the wrong row"},
    {"NamesDifferingOnlyByCase", "1 setup.exe\n1 _ISDEL.EXE\n1 Setup.EXE\n",
     "T:3: \"Setup.EXE\" and \"setup.exe\" of line 1 differ only by letter case, and name one file "
     "on Windows; keep one of the two rows"},
    {"NoRows", "# nothing\n\n",
     "T:3: no rows, only comments and blank lines; write a row per "
     "package file: the size in bytes, one space, the file name"},
    {"EmptyFile", "",
     "T:1: the file is empty; write a row per package file: the size in bytes, one space, the "
     "file name"},
    {"NoInstaller", "1 _ISDEL.EXE\n",
     "T: no setup.exe (in any letter case): the launcher starts the installer by that name"},
    // The names Windows takes for something else, or for another row's file.
    {"DeviceNameCon", "1 setup.exe\n1 _ISDEL.EXE\n1 CON\n",
     "T:3: the name is the Windows device name CON (reserved with or without an extension)"},
    {"DeviceNameWithAnExtension", "1 setup.exe\n1 _ISDEL.EXE\n1 COM1.txt\n",
     "T:3: the name is the Windows device name COM1 (reserved with or without an extension)"},
    {"OneFileInTwoLetterCases", "1 setup.exe\n1 _ISDEL.EXE\n7 data.cab\n7 DATA.CAB\n",
     "T:4: \"DATA.CAB\" and \"data.cab\" of line 3 differ only by letter case, and name one file "
     "on Windows; keep one of the two rows"},
    {"DeviceNameBeforeOneFileInTwoLetterCases",
     "1 setup.exe\n1 _ISDEL.EXE\n1 CON\n1 data.cab\n1 DATA.CAB\n",
     "T:3: the name is the Windows device name CON (reserved with or without an extension)"},
    {"NameEndingInADot", "1 setup.exe\n1 _ISDEL.EXE\n1 readme.\n",
     "T:3: the name ends in a dot, which Windows drops from file names"},
    {"NameWithAColon", "1 setup.exe\n1 _ISDEL.EXE\n1 a:b\n",
     "T:3: the name holds ':', which no Windows file name may hold (none of \\ / : * ? \" < > |)"},
    {"NameOutsideAscii", "1 setup.exe\n1 _ISDEL.EXE\n1 caf\xc3\xa9\n",
     "T:3: the name holds the byte 0xc3, which is not printable ASCII (the launcher's names are "
     "ANSI, and only ASCII is the same in every code page)"},
    {"ShortNameOfAnotherRow", "1 setup.exe\n1 _ISDEL.EXE\n1 LONGNA~1.CAB\n1 longname.cabinet\n",
     "T:3: \"LONGNA~1.CAB\": the name has the form of a short name Windows makes (8.3, '~' and a "
     "digit), and Windows may give that short name to T:4: \"longname.cabinet\", whose name is "
     "not in 8.3 form; the launcher would write one file over the other"},
    {"InstallerAndLockFileInOtherLetterCase", "3 Setup.EXE\n1 _isdel.exe\n",
     "3 Setup.EXE|1 _isdel.exe"},
    {"NoLockFile", "1 setup.exe\n",
     "T: no _ISDEL.EXE (in any letter case): the launcher follows the installer by that file's "
     "lock"},
};
