/*
 * Runs one input through the PE reader and the program image check and gathers every contradiction
 * as a line of text. The full read comes first, since its result is the yardstick for the later
 * steps: the header read must succeed wherever it did, and the program image check must give the
 * verdict worked out from it. A broken expectation does not stop the run, so one input can report
 * several.
 */
#include "pe_image_check.h"

#include <algorithm>

#include "package/program_image.h"
#include "payload/payload_table.h"
#include "pe/pe_tables.h"
#include "support/expected/expected_layout.h"
#include "support/host/pe_reading.h"

namespace {

// Compares by position, so the same sections in another order count as different.
bool SameSections(const PeImage& a, const PeImage& b) {
    if (a.sections.size() != b.sections.size()) return false;
    for (size_t i = 0; i < a.sections.size(); ++i) {
        const PeSection& x = a.sections[i];
        const PeSection& y = b.sections[i];
        if (x.name != y.name || x.virtualAddress != y.virtualAddress ||
            x.virtualSize != y.virtualSize || x.rawOffset != y.rawOffset ||
            x.rawSize != y.rawSize) {
            return false;
        }
    }
    return true;
}

bool SameHeaders(const PeImage& a, const PeImage& b) {
    return a.machine == b.machine && a.optionalMagic == b.optionalMagic &&
           a.subsystem == b.subsystem && a.timeDateStamp == b.timeDateStamp &&
           a.headersSize == b.headersSize && a.imageEnd == b.imageEnd &&
           a.securityOffset == b.securityOffset && a.securitySize == b.securitySize &&
           a.importTable == b.importTable && a.resourceTable == b.resourceTable &&
           SameSections(a, b);
}

}  // namespace

std::string CheckPeImageInput(const uint8_t* data, size_t size) {
    std::string problems;
    PeImage whole;
    std::string error;
    bool read = ReadPeImage(data, size, &whole, &error);
    if (!read && error.empty()) problems += "ReadPeImage failed without a message\n";
    if (read) {
        if (whole.imageEnd > size) problems += "the image ends past the file\n";
        for (const PeSection& section : whole.sections) {
            // The sum is taken in 64 bits: in 32 bits, offset 0xFFFFFF00 plus size 0x200 would
            // wrap to 0x100 and pass. A section without raw data may carry any offset.
            if (section.rawSize != 0 && uint64_t{section.rawOffset} + section.rawSize > size) {
                problems += "section " + section.name + " lies past the file\n";
            }
        }
        if (uint64_t{whole.securityOffset} + whole.securitySize > size) {
            problems += "the certificate table lies past the file\n";
        }
        for (const PeResource& resource : whole.resources) {
            if (uint64_t{resource.dataOffset} + resource.dataSize > size) {
                problems += "a resource's data lies past the file\n";
            }
            // The lookup takes numbers, so a resource whose type or id is a name is left out.
            if (!resource.type.named && !resource.id.named &&
                FindPeResource(whole, resource.type.number, resource.id.number,
                               resource.language) == nullptr) {
                problems += "FindPeResource misses a resource the tree holds\n";
            }
        }
    }

    PeImage headers;
    bool headersRead = ReadPeHeaders(data, size, size, &headers, &error);
    // Only this direction is an error: the headers may be readable in a file that the full read
    // refuses.
    if (read && !headersRead) problems += "ReadPeImage reads what ReadPeHeaders refuses\n";
    // For 1000 bytes the prefixes are 500, 999 and 512; the guard keeps an empty input from
    // wrapping to a huge length. A refused prefix is no problem, only one read differently.
    for (size_t prefix : {size / 2, size > 0 ? size - 1 : 0, std::min<size_t>(size, 512)}) {
        PeImage part;
        if (ReadPeHeaders(data, prefix, size, &part, &error) &&
            (!headersRead || !SameHeaders(part, headers))) {
            problems += "the headers of the first " + std::to_string(prefix) +
                        " bytes are not those of the whole file\n";
        }
    }

    PeImage program;
    bool accepted = CheckProgramImage("input", data, size, size, &program, &error);
    // `read` comes first because the fields of `whole` count only after a successful read.
    bool fits = read && whole.machine == kPeMachineI386 && whole.optionalMagic == kPeMagicPe32 &&
                whole.imageEnd <= kExpectedPayloadOffset;
    if (accepted != fits) {
        problems += accepted ? "CheckProgramImage passes an image the reader refuses or that does "
                               "not fit\n"
                             : "CheckProgramImage refuses a fitting image: " + error + "\n";
    }
    // An empty message is reported here too, as it does not start with the label.
    if (!accepted && error.compare(0, 6, "input:") != 0) {
        problems += "CheckProgramImage's refusal does not name the file: " + error + "\n";
    }
    return problems;
}
