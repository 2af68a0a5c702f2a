#pragma once

#include <stdint.h>
#include <stdio.h>

// Copies `count` bytes from `spool` to `packageFile`, one byte per read and per write, through
// the streams' buffers with the C runtime's unlocked byte calls (the program has one thread),
// which call into the library only to refill or to write out a buffer. Returns `count` when
// every byte went across; otherwise the index of the first byte that could not be read, or that
// was read and then refused by the write, which sets *refused.
uint32_t CopyBytes(FILE* spool, FILE* packageFile, uint32_t count, bool* refused);
