// Numbers as the tool's messages write them.
#pragma once

#include <stdint.h>

#include <string>

// Returns `value` in decimal digits: "81920".
std::string DecimalText(uint64_t value);
