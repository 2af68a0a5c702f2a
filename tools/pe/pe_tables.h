// The PE reader's second part: the import table and the resource tree, which the image checks
// and the fuzzing read in full and the packing tool reads only to refuse malformed tables.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pe/byte_view.h"
#include "pe/pe_image.h"

// Reads the import table and the resource tree of an image whose headers *image holds, from
// data[0, size). Returns false with *error set when either lies outside the buffer or is
// malformed.
bool ReadPeTables(const uint8_t* data, size_t size, PeImage* image, std::string* error);

// Parses the whole image in data[0, size): ReadPeHeaders, then ReadPeTables. Returns true and
// fills *image when the headers, the section table, the import table and the resource tree are
// well formed and lie inside the buffer; otherwise returns false and sets *error to one line
// saying what is wrong and where.
bool ReadPeImage(const uint8_t* data, size_t size, PeImage* image, std::string* error);

// Returns the resource with the given numeric type, numeric id and language, or null.
const PeResource* FindPeResource(const PeImage& image, uint32_t type, uint32_t id,
                                 uint32_t language);

// The bytes of `resource` in data[0, size), the buffer its image was read from (ReadPeTables
// found them inside it).
ByteView PeResourceData(const uint8_t* data, size_t size, const PeResource& resource);

// The name of a named type or identifier in data[0, size), the buffer its image was read from,
// reduced to 8-bit characters (units that are not ASCII become '?'; an empty name is "?"); ""
// for a number.
std::string PeResourceName(const uint8_t* data, size_t size, const PeResourceId& id);
