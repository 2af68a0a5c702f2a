// A reader of extended dialog templates (DIALOGEX), as a resource compiler lays them out, so
// that tests can check a built image's dialog field by field.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A field that is absent, a 16-bit ordinal (after 0xFFFF) or a zero-terminated UTF-16 string.
struct SzOrOrdinal {
    enum Kind { kAbsent, kOrdinal, kText } kind;
    uint16_t ordinal;
    std::string text;  // UTF-16 reduced to 8-bit characters (non-ASCII become '?')
};

struct DialogItem {
    uint32_t helpId;
    uint32_t exStyle;
    uint32_t style;
    int16_t x, y, cx, cy;
    int32_t id;
    SzOrOrdinal windowClass;
    SzOrOrdinal title;
    uint16_t extraCount;
};

struct DialogTemplate {
    uint16_t dlgVer;
    uint16_t signature;
    uint32_t helpId;
    uint32_t exStyle;
    uint32_t style;
    uint16_t itemCount;
    int16_t x, y, cx, cy;
    SzOrOrdinal menu;
    SzOrOrdinal windowClass;
    std::string title;
    bool hasFont;  // DS_SETFONT: the font fields follow the title
    uint16_t pointSize;
    uint16_t weight;
    uint8_t italic;
    uint8_t charset;
    std::string typeface;
    std::vector<DialogItem> items;
};

// Parses a DIALOGEX template. Returns true when it is one (version 1, signature 0xFFFF) and
// every field, item and string lies inside the bytes; otherwise sets *error and returns false.
bool ReadDialogTemplate(const std::vector<uint8_t>& bytes, DialogTemplate* dialog,
                        std::string* error);
