/*
 * Lists damaged forms of a packed image with the failure that checking each should report. The
 * test applies a row's damage to a good image or its package folder, runs the check, with the
 * folder if the row's flag asks for it, and looks for the row's text inside the reported failure.
 * The text is asked for after the damage, because some rows derive it from the damaged bytes.
 * Offsets come from kExpectedPayloadOffset, while the inflated sizes are written out as numbers
 * that hold only for this package's content.
 */
#include "damage_cases.h"

#include <stdio.h>

#include "image/check.h"
#include "package_fixture.h"
#include "payload/payload_table.h"
#include "support/expected/expected_layout.h"
#include "support/host/host_files.h"

namespace {

// Lets rows with a constant text return a std::string like those that assemble theirs.
std::string Fixed(const char* text) {
    return text;
}

// The payload offset as the messages write it.
const std::string kPayloadAt = std::to_string(kExpectedPayloadOffset);

// The number of bytes that inflating the payload of `image` delivers before it ends or fails.
uint64_t InflatedLength(const std::vector<uint8_t>& image) {
    // Counts what was delivered even when inflation fails, which is the case it is used for. The
    // image must reach at least to the payload offset, or the unsigned subtraction wraps round to
    // a huge length.
    return InflateWhole(image.data() + kExpectedPayloadOffset,
                        image.size() - kExpectedPayloadOffset)
        .bytes.size();
}

}  // namespace

// The functions in the rows read kPayloadAt only when they are called, not while the table is
// built, so building the table does not depend on that string being initialized first.
const std::vector<DamageCase>& DamageCases() {
    static const std::vector<DamageCase> rows = {
        {"NoPayload",
         [](std::vector<uint8_t>* b, const std::string&) { b->resize(kExpectedPayloadOffset); },
         false,
         [](const std::vector<uint8_t>&) {
             // The cut leaves exactly the program part, so the end of the file and the missing
             // stream's start are the same offset.
             return "no payload: the file ends at byte " + kPayloadAt +
                    ", expected a zlib stream from byte " + kPayloadAt;
         }},
        {"OneHeaderByte",
         [](std::vector<uint8_t>* b, const std::string&) { b->resize(kExpectedPayloadOffset + 1); },
         false, [](const std::vector<uint8_t>&) { return Fixed("the zlib header is cut short"); }},
        {"StreamCutInHalf",
         [](std::vector<uint8_t>* b, const std::string&) {
             // Only the stream is halved; the program part stays whole, so the check gets past it
             // and meets the fault in the payload.
             b->resize(kExpectedPayloadOffset + (b->size() - kExpectedPayloadOffset) / 2);
         },
         false,
         [](const std::vector<uint8_t>& damaged) {
             // If 500 bytes were delivered, they are bytes 0 to 499 and the first missing one is
             // 500, so one number serves both places.
             return "the stream stops short after " + std::to_string(InflatedLength(damaged)) +
                    " inflated bytes: first missing byte is " + ByteName(InflatedLength(damaged));
         }},
        {"CheckValueCutByOneByte",
         [](std::vector<uint8_t>* b, const std::string&) { b->pop_back(); }, false,
         [](const std::vector<uint8_t>&) {
             // Losing one byte touches only the four-byte Adler-32 at the end, so the full content
             // still inflates.
             return Fixed(
                 "the stream is cut short after all 1222194 inflated bytes: its Adler-32 "
                 "check value is missing or incomplete");
         }},
        {"CheckValueMissing",
         [](std::vector<uint8_t>* b, const std::string&) { b->resize(b->size() - 4); }, false,
         [](const std::vector<uint8_t>&) {
             // Here all four bytes of the check value are gone; the text covers only the part
             // about complete content.
             return Fixed("the stream is cut short after all 1222194 inflated bytes");
         }},
        {"CheckValueWrong", [](std::vector<uint8_t>* b, const std::string&) { b->back() ^= 0x01; },
         false,
         [](const std::vector<uint8_t>& damaged) {
             char stored[16];
             size_t n = damaged.size();
             // The last four bytes are the check value, high byte first. They make eight digits
             // and a terminator, which fit in the 16 bytes.
             snprintf(stored, sizeof stored, "%02x%02x%02x%02x", damaged[n - 4], damaged[n - 3],
                      damaged[n - 2], damaged[n - 1]);
             // The stored value is read after its last bit was flipped, since the message shows
             // what the file holds. What follows "got " is not pinned.
             return "Adler-32 check value: expected " + std::string(stored) +
                    " (stored in the stream), got ";
         }},
        {"OneFileDiffersFromTheFolder",
         [](std::vector<uint8_t>*, const std::string& package) {
             // Flips one bit in the folder's copy of file 7 and leaves the image alone, so a check
             // without the folder would find no fault.
             std::string bytes = PackageFileContent(kPayloadFiles, 7);
             bytes[12] ^= 0x40;
             WriteFileBytes(package + "/SETUP.INI", Bytes(bytes));
         },
         true,
         [](const std::vector<uint8_t>&) {
             // File 7's start in the inflated content plus 12 is the position of the changed byte.
             return "contents differ from the package folder at " + ByteName(StretchStart(7) + 12);
         }},
        {"PayloadBuiltFromOtherBytes",
         [](std::vector<uint8_t>* b, const std::string&) {
             *b = ImageWithPayload(ZlibStream(EditedContent([](std::string* content) {
                 (*content)[StretchStart(11) + 4000] ^= 0x01;  // _ISDEL.EXE, byte 4000
             })));
         },
         true,
         [](const std::vector<uint8_t>&) {
             // The payload was compressed anew from the edited content, so its length and check
             // value agree with it and only the folder shows the difference. 975217 is file 11's
             // start, 971217, plus 4000.
             return "contents differ from the package folder at file 11 \"_ISDEL.EXE\", byte 4000 "
                    "(inflated byte 975217)";
         }},
        {"TooFewInflatedBytes",
         [](std::vector<uint8_t>* b, const std::string&) {
             *b = ImageWithPayload(ZlibStream(EditedContent(
                 [](std::string* content) { content->resize(content->size() - 10); })));
         },
         false,
         [](const std::vector<uint8_t>&) {
             // The stream is complete in itself and its content is ten bytes short: 1222194 - 10 =
             // 1222184, the index of the first byte not there.
             return "the stream inflates to 1222184 bytes, expected 1222194: first missing byte "
                    "is " +
                    ByteName(1222184);
         }},
        {"SurplusInflatedBytes",
         [](std::vector<uint8_t>* b, const std::string&) {
             *b = ImageWithPayload(ZlibStream(EditedContent(
                 [](std::string* content) { content->resize(content->size() + 10, 'x'); })));
         },
         false,
         [](const std::vector<uint8_t>&) {
             // Ten extra bytes stay within the surplus limit, so the message can give the exact
             // total and surplus.
             return Fixed(
                 "the stream inflates to 1222204 bytes, expected 1222194 (the table's sum): "
                 "10 surplus bytes");
         }},
        {"SurplusPastTheLimit",
         [](std::vector<uint8_t>* b, const std::string&) {
             *b = ImageWithPayload(ZlibStream(EditedContent([](std::string* content) {
                 // Zero bytes compress to very little, so the image stays small although its
                 // content runs a million bytes past the limit.
                 content->resize(content->size() + kSurplusLimit + 1000000, '\0');
             })));
         },
         false,
         [](const std::vector<uint8_t>&) {
             // Begins at "bytes" because the count in front of it depends on where inflation was
             // stopped.
             return Fixed("bytes, expected 1222194 (the table's sum): inflation stopped");
         }},
        {"BytesAfterTheStream",
         [](std::vector<uint8_t>* b, const std::string&) { b->insert(b->end(), 5, 0); }, false,
         [](const std::vector<uint8_t>& damaged) {
             // The stream ends where the image ended before five bytes were added, hence the new
             // size less 5.
             return "5 bytes follow the stream (from offset " + std::to_string(damaged.size() - 5) +
                    ")";
         }},
        {"HeaderCheckWrong",
         [](std::vector<uint8_t>* b, const std::string&) {
             (*b)[kExpectedPayloadOffset + 1] = 0x9D;
         },
         false,
         [](const std::vector<uint8_t>&) {
             // A zlib header read as a big-endian number has to be a multiple of 31; 0x789D is one
             // more than 31 * 996. The 0xBB of the next row keeps the multiple, 31 * 997, so only
             // the dictionary bit 0x20 is left to object to.
             return "zlib header at " + kPayloadAt + ": expected 78 9C, got 78 9D (header check";
         }},
        {"PresetDictionaryAskedFor",
         [](std::vector<uint8_t>* b, const std::string&) {
             (*b)[kExpectedPayloadOffset + 1] = 0xBB;
         },
         false,
         [](const std::vector<uint8_t>&) { return Fixed("got 78 BB (a preset dictionary"); }},
        {"NotDeflate",
         [](std::vector<uint8_t>* b, const std::string&) { (*b)[kExpectedPayloadOffset] = 0x79; },
         false,
         [](const std::vector<uint8_t>&) {
             // 0x79 has 9 in its low four bits, where deflate has 8. The changed pair breaks the
             // multiple of 31 as well, so the method has to be reported first.
             return Fixed("(compression method: expected 8 (deflate), got 9)");
         }},
        {"ProgramImageSpoiled",
         [](std::vector<uint8_t>* b, const std::string&) { (*b)[0x41] = 'Q'; }, false,
         [](const std::vector<uint8_t>&) { return Fixed("not a PE32 i386 program image"); }},
        {"ProgramImageRunsIntoThePayload",
         [](std::vector<uint8_t>* b, const std::string&) {
             // The raw size of the section at 0x200, so that it runs past the payload's start.
             Put32(b, 0x138 + 16, kExpectedPayloadOffset);
         },
         false,
         [](const std::vector<uint8_t>&) {
             // The section starts at 0x200 and its raw size is set to the payload offset, so it
             // ends 0x200 bytes inside the payload.
             return "program image ends at byte " + std::to_string(0x200 + kExpectedPayloadOffset) +
                    ", expected at most " + kPayloadAt;
         }},
    };
    return rows;
}
