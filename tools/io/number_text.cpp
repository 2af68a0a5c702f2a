#include "number_text.h"

#include <stdio.h>

std::string DecimalText(uint64_t value) {
    return std::to_string(value);
}

std::string HexText(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}
