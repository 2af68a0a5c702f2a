/*
 * Takes the program part out of the image in memory, has the record written into that copy, and
 * puts the copy's bytes back over the start of the image.
 */
#include "support/host/image_record.h"

#include <algorithm>
#include <string>

#include "image/program_record.h"
#include "io/file_source.h"
#include "package/program_image.h"
#include "payload/payload_table.h"

std::vector<uint8_t> WithProgramRecord(std::vector<uint8_t> image) {
    MemorySource source(image.data(), image.size());
    ProgramPart program;
    std::string error;
    if (!ReadProgramPart(&source, "image", &program, &error)) return image;
    size_t length = program.bytes.size();
    // Zeros fill a shorter part up to kPayloadOffset for the record writer; `length` limits the
    // copy back to what was read.
    program.bytes.resize(kPayloadOffset, 0);
    if (!WriteProgramRecord("image", &program, &error)) return image;
    std::copy(program.bytes.begin(), program.bytes.begin() + length, image.begin());
    return image;
}
