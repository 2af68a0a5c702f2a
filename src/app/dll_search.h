// Keeps DLLs that the system loads on the program's behalf from being taken from the folder the
// package image was started from.
#pragma once

// Restricts the process's DLL search to the system directory where the platform offers
// SetDefaultDllDirectories. It is looked up at run time, so that older systems, which lack it,
// still start the program, unrestricted, and the import table names nothing new.
void RestrictDllSearch();
