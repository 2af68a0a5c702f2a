/*
 * Accepts the leading bytes of a file as a program image once its headers, machine, magic, end on
 * disk and tables have passed, in that order. ReadProgramPart loads those bytes, runs the check on
 * them and leaves both the bytes and the parsed headers in the ProgramPart for later use.
 */
#include "package/program_image.h"

#include <algorithm>

#include "payload/payload_table.h"
#include "pe/pe_tables.h"

bool CheckProgramImage(const std::string& path, const uint8_t* data, size_t size, uint64_t fileSize,
                       PeImage* image, std::string* error) {
    std::string reason;
    // This comes first because the tests below read the fields it fills in *image.
    if (!ReadPeHeaders(data, size, fileSize, image, &reason)) {
        *error = path + ": not a PE32 i386 program image: " + reason;
        return false;
    }
    if (image->machine != kPeMachineI386) {
        *error = path + ": machine: expected " + HexText(kPeMachineI386) + " (" +
                 PeMachineName(kPeMachineI386) + "), got " + HexText(image->machine) + " (" +
                 PeMachineName(image->machine) + ")";
        return false;
    }
    if (image->optionalMagic != kPeMagicPe32) {
        *error = path + ": optional header magic: expected " + HexText(kPeMagicPe32) +
                 " (PE32), got " + HexText(image->optionalMagic);
        return false;
    }
    // An image that ends exactly at kPayloadOffset passes; one byte more would reach into the
    // payload.
    if (image->imageEnd > kPayloadOffset) {
        *error = path + ": program image ends at byte " + std::to_string(image->imageEnd) +
                 ", expected at most " + std::to_string(kPayloadOffset) +
                 " (where the payload starts)";
        return false;
    }
    // The tables lie inside the image, and the image, as checked above, inside the bytes read.
    if (!ReadPeTables(data, size, image, &reason)) {
        *error = path + ": not a PE32 i386 program image: " + reason;
        return false;
    }
    return true;
}

bool ReadProgramPart(ByteSource* file, const std::string& path, ProgramPart* program,
                     std::string* error) {
    // A program image ends by kPayloadOffset, so that much tells whether there is one.
    program->bytes.resize(static_cast<size_t>(std::min<uint64_t>(kPayloadOffset, file->Size())));
    // A failed read stops here with its own error, before the buffer is parsed. The check gets the
    // whole file's size as well, since the buffer may hold only its start.
    return file->ReadAt(0, program->bytes.data(), program->bytes.size(), error) &&
           CheckProgramImage(path, program->bytes.data(), program->bytes.size(), file->Size(),
                             &program->pe, error);
}
