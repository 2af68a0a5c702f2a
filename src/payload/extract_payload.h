// Turns the running package image into the package files of the work directory.
#pragma once

#include "payload/exit_codes.h"
#include "payload/payload_table.h"

// Opens the running executable through its wide path, forms g_workDir and creates the work
// directory, inflates the payload into the spool file beside it, splits the spool file into the
// package files of kPayloadFiles and deletes it. Returns ExitCode::kSuccess when every file is
// written, flushed and closed and the payload's check value confirmed it; otherwise shows one
// message box, leaves on disk whatever was written and returns the exit code of that box.
ExitCode ExtractPayload();

// The same, for any table of `fileCount` rows in payload order.
ExitCode ExtractPayloadFiles(const PayloadEntry* files, int fileCount);
