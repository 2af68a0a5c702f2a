// One launcher at a time: every launcher extracts into the same work directory, so a second
// one must not start while the first is at work.
#pragma once

// Takes the machine-wide lock on the work directory for the rest of the process: a named mutex
// in the global namespace, or in the session's own where the system refuses the global name.
// Returns 0 when another launcher holds it, 1 when this one may go on: it holds the lock, or
// the system refuses both names and the launcher runs unguarded.
int ClaimWorkDirectory();
