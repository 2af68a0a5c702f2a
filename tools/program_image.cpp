/*
 * Decides whether the first bytes of a file form a program image that can stand in front of a
 * payload. The headers are parsed first, then the machine, the magic and the image's end are
 * tested, and the tables are parsed last. The first step that fails writes one line to *error and
 * returns, so later steps can rely on what the earlier ones established.
 */
#include "program_image.h"

#include <stdio.h>

#include "payload/payload_table.h"

namespace {

std::string Hex(uint32_t value) {
    // The longest text is "0xffffffff", ten characters plus the terminator.
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

bool CheckProgramImage(const std::string& path, const uint8_t* data, size_t size, uint64_t fileSize,
                       PeImage* image, std::string* error) {
    std::string reason;
    if (!ReadPeHeaders(data, size, fileSize, image, &reason)) {
        *error = path + ": not a PE32 i386 program image: " + reason;
        return false;
    }
    if (image->machine != kPeMachineI386) {
        *error = path + ": machine: expected 0x14c (i386), got " + Hex(image->machine) + " (" +
                 PeMachineName(image->machine) + ")";
        return false;
    }
    if (image->optionalMagic != kPeMagicPe32) {
        *error = path + ": optional header magic: expected 0x10b (PE32), got " +
                 Hex(image->optionalMagic);
        return false;
    }
    // An end equal to kPayloadOffset passes; the payload then follows without padding.
    if (image->imageEnd > kPayloadOffset) {
        *error = path + ": program image ends at byte " + std::to_string(image->imageEnd) +
                 ", expected at most " + std::to_string(kPayloadOffset) +
                 " (where the payload starts)";
        return false;
    }
    // The tables lie inside the image, which now lies inside the bytes read.
    if (!ReadPeTables(data, size, image, &reason)) {
        *error = path + ": not a PE32 i386 program image: " + reason;
        return false;
    }
    return true;
}

std::string SubsystemName(uint16_t subsystem) {
    if (subsystem == kPeSubsystemGui) return "GUI";
    if (subsystem == kPeSubsystemConsole) return "console";
    return "subsystem " + std::to_string(subsystem);
}
