// What the tests read of a whole program image beyond what the packing tool reads: the image in
// one call, and its resources by type, identifier and language, their bytes and their names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pe/byte_view.h"
#include "pe/pe_image.h"

// Parses the whole image in data[0, size): ReadPeHeaders, then ReadPeTables. Returns true and
// fills *image when the headers, the section table, the import table and the resource tree are
// well formed and lie inside the buffer; otherwise returns false and sets *error to one line
// saying what is wrong and where.
bool ReadPeImage(const uint8_t* data, size_t size, PeImage* image, std::string* error);

// Returns the resource with the given numeric type, numeric id and language, or null.
const PeResource* FindPeResource(const PeImage& image, uint32_t type, uint32_t id,
                                 uint32_t language);

// The bytes of `resource` in `data`, the buffer its image was read from (ReadPeTables found
// them inside it).
ByteView PeResourceData(const uint8_t* data, const PeResource& resource);

// The name of a named type or identifier in data[0, size), the buffer its image was read from,
// reduced to 8-bit characters (units that are not ASCII become '?'; an empty name is "?"); ""
// for a number.
std::string PeResourceName(const uint8_t* data, size_t size, const PeResourceId& id);
