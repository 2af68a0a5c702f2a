// Formatting into a fixed buffer that never writes past it.
#pragma once

#include <stddef.h>

// Formats `format` into `buffer` of `capacity` bytes (capacity > 0). Understands %s (a
// zero-terminated string), %d (an int), %u (an unsigned int) and %%; every other character is
// copied as it stands. The result is always zero-terminated. Returns 1 when the whole text and
// its terminator fit, 0 when it had to be cut at capacity - 1 characters.
int BoundedFormat(char* buffer, size_t capacity, const char* format, ...);
