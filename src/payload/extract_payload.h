// Turns the running package image into the package files of the work directory.
#pragma once

#include "payload/exit_codes.h"
#include "payload/payload_table.h"

// Opens the running executable through its wide path, forms g_workDir and creates the work
// directory, inflates the payload into the spool file beside it, splits the spool file into the
// package files of kPayloadFiles and deletes it. A read-only leftover of an earlier run in the
// way of the spool file or of a package file loses that attribute and is overwritten. Returns
// ExitCode::kSuccess when every file is written, flushed and closed and the payload's check
// value confirmed it. Otherwise closes every stream it opened, takes what the run wrote off the
// disk (RemoveRunFiles) once it had made the work directory, shows one message box and returns
// the exit code of that box; when the work directory cannot be made it writes nothing.
ExitCode ExtractPayload();

// The same, for any table of `fileCount` rows in payload order.
ExitCode ExtractPayloadFiles(const PayloadEntry* files, int fileCount);

// Takes a run's files off the disk: the spool file beside the work directory, then each package
// file of `files` in the work directory in table order, each with its read-only attribute
// cleared first, then the work directory, which stays when anything else is left in it (a file
// the run did not write keeps it). Goes on past anything that cannot be deleted and reports
// nothing. Every stream on these files must be closed first, since Windows deletes no open file.
// Does nothing while g_workDir does not hold a whole work directory path (before the extraction
// formed it, or when it did not fit), so it may be called on any path out of a run.
void RemoveRunFiles(const PayloadEntry* files, int fileCount);

// The same for the built-in table: what a run that ends before its installer starts calls.
void RemoveRunFiles();
