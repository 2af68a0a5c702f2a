// One launcher at a time, and never one beside a running installation: every launcher extracts
// into the same work directory, so a second one must not start while the first, or the
// installer the first started, is at work.
#pragma once

#include "payload/exit_codes.h"

// Takes the machine-wide lock on the work directory for the rest of the process: a named mutex
// in the global namespace, or in the session's own where the system refuses the global name
// (a name that exists but cannot be opened is not refused: another launcher holds it). Then
// makes sure that no process has a file of the package table open in the work directory.
// Returns ExitCode::kAnotherAtWork, having written nothing, when another launcher holds the
// lock or a package file is in use (an exclusive open refused with a sharing violation);
// ExitCode::kSuccess when this one may go on: it holds the lock, or the system refuses both
// names and the launcher runs unguarded.
ExitCode ClaimWorkDirectory();
