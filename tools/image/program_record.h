// The program image record: pack writes into the program part of a package image the SHA-256
// of that part, and the check of an image recomputes it, so that any change to the program
// image after packing shows, signed or not, without a package folder or a table file.
#pragma once

#include <stdint.h>

#include <string>

#include "package/program_image.h"

// Writes the record into program->bytes, which pack has padded to kPayloadOffset: the tag, the
// kind of digest and the digest of the bytes as ProgramDigest reads them. The same program part
// always gets the same record. Returns false with *error set to one line naming `path` when the
// program image has no slot for a record or the digest cannot be made.
bool WriteProgramRecord(const std::string& path, ProgramPart* program, std::string* error);

// Checks the record of `program`, the program part of the package image `path`. Returns "" when
// it holds the digest of the program part as it is, and sets *digestText to that digest in
// hexadecimal; otherwise the fault, one line naming `path`: a program part without a record
// ("carries no program image record; pack it again"), a record that is not one, or a digest that
// differs ("the program image was changed after packing: ...").
std::string CheckProgramRecord(const std::string& path, const ProgramPart& program,
                               std::string* digestText);
