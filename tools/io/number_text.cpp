/*
 * Formats an unsigned 64-bit number as plain decimal digits, zero as "0".
 */
#include "io/number_text.h"

std::string DecimalText(uint64_t value) {
    return std::to_string(value);
}
