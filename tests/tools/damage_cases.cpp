/*
 * Supplies a table of ways to damage a packed image, each paired with the failure text that a
 * check should give. A row's first function edits the image bytes or the package folder, its flag
 * is true where the fault shows only by comparison with that folder, and its second function
 * builds the expected text. That second function receives the image after the damage, so it can
 * measure lengths or read stored values from it. Many texts are fragments, meant to be searched
 * for in a longer message.
 */
#include "damage_cases.h"

#include <stdio.h>

#include "package_fixture.h"
#include "payload/payload_table.h"
#include "verify_package.h"

namespace {

// Turns a literal into the std::string that the rows with computed texts also return.
std::string Fixed(const char* text) {
    return text;
}

}  // namespace

// The rows are built on the first call and live until the program ends, so callers may keep
// references to them.
const std::vector<DamageCase>& DamageCases() {
    static const std::vector<DamageCase> rows = {
        {"NoPayload",
         [](std::vector<uint8_t>* b, const std::string&) { b->resize(kPayloadOffset); }, false,
         [](const std::vector<uint8_t>&) {
             // Both numbers are kPayloadOffset written out: the file is cut exactly where the
             // stream should begin.
             return Fixed(
                 "no payload: the file ends at byte 81920, expected a zlib stream from byte "
                 "81920");
         }},
        {"OneHeaderByte",
         [](std::vector<uint8_t>* b, const std::string&) { b->resize(kPayloadOffset + 1); }, false,
         [](const std::vector<uint8_t>&) { return Fixed("the zlib header is cut short"); }},
        {"StreamCutInHalf",
         [](std::vector<uint8_t>* b, const std::string&) {
             // Keeps the program part and half of the stream, rounded down: a stream of 101 bytes
             // leaves 50.
             b->resize(kPayloadOffset + (b->size() - kPayloadOffset) / 2);
         },
         false,
         [](const std::vector<uint8_t>& damaged) {
             // InflatedLength is given the stream alone, so the program part is left out of this
             // copy.
             std::vector<uint8_t> stream(damaged.begin() + kPayloadOffset, damaged.end());
             // Bytes count from 0, so the number of bytes delivered is also the index of the first
             // missing one.
             return "the stream stops short after " + std::to_string(InflatedLength(stream)) +
                    " inflated bytes: first missing byte is " + ByteName(InflatedLength(stream));
         }},
        {"CheckValueCutByOneByte",
         [](std::vector<uint8_t>* b, const std::string&) { b->pop_back(); }, false,
         [](const std::vector<uint8_t>&) {
             // A zlib stream ends with a four-byte check value; three of its bytes remain, and the
             // content before it is complete.
             return Fixed(
                 "the stream is cut short after all 1222194 inflated bytes: its Adler-32 "
                 "check value is missing or incomplete");
         }},
        {"CheckValueMissing",
         [](std::vector<uint8_t>* b, const std::string&) { b->resize(b->size() - 4); }, false,
         [](const std::vector<uint8_t>&) {
             return Fixed("the stream is cut short after all 1222194 inflated bytes");
         }},
        {"CheckValueWrong", [](std::vector<uint8_t>* b, const std::string&) { b->back() ^= 0x01; },
         false,
         [](const std::vector<uint8_t>& damaged) {
             char stored[16];
             size_t n = damaged.size();
             // The check value is stored with its high byte first, so printing the last four bytes
             // in file order gives the number.
             snprintf(stored, sizeof stored, "%02x%02x%02x%02x", damaged[n - 4], damaged[n - 3],
                      damaged[n - 2], damaged[n - 1]);
             // The altered stored value counts as the expected one. The text stops before the
             // computed value.
             return "Adler-32 check value: expected " + std::string(stored) +
                    " (stored in the stream), got ";
         }},
        {"OneFileDiffersFromTheFolder",
         [](std::vector<uint8_t>*, const std::string& package) {
             // The image stays as it was and the file keeps its length, so only the folder
             // comparison can find this change.
             std::string bytes = PackageFileContent(kPayloadFiles, 7);
             bytes[12] ^= 0x40;
             WriteFileBytes(package + "/SETUP.INI", Bytes(bytes));
         },
         true,
         [](const std::vector<uint8_t>&) {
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
             // The inflated position is the start of file 11 plus 4000, so that file starts at
             // 971217.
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
             // Ten bytes fewer than 1222194 leaves 1222184, which is also the index of the first
             // missing byte.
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
             return Fixed(
                 "the stream inflates to 1222204 bytes, expected 1222194 (the table's sum): "
                 "10 surplus bytes");
         }},
        {"SurplusPastTheLimit",
         [](std::vector<uint8_t>* b, const std::string&) {
             *b = ImageWithPayload(ZlibStream(EditedContent([](std::string* content) {
                 // Goes a million bytes past the limit, so that inflation is given up before the
                 // stream ends.
                 content->resize(content->size() + kSurplusLimit + 1000000, '\0');
             })));
         },
         false,
         [](const std::vector<uint8_t>&) {
             // The count before "bytes" is left out, since it depends on where inflation stops.
             return Fixed("bytes, expected 1222194 (the table's sum): inflation stopped");
         }},
        {"BytesAfterTheStream",
         [](std::vector<uint8_t>* b, const std::string&) { b->insert(b->end(), 5, 0); }, false,
         [](const std::vector<uint8_t>& damaged) {
             // The five added bytes start at the old end: an image of 1000 bytes grows to 1005,
             // and 1005 - 5 gives 1000.
             return "5 bytes follow the stream (from offset " + std::to_string(damaged.size() - 5) +
                    ")";
         }},
        {"HeaderCheckWrong",
         [](std::vector<uint8_t>* b, const std::string&) { (*b)[kPayloadOffset + 1] = 0x9D; },
         false,
         [](const std::vector<uint8_t>&) {
             // The two header bytes, read as one big-endian number, must divide by 31: 0x789C is
             // 31 * 996, and 0x789D leaves 1. The next row's 0x78BB is 31 * 997, so it passes this
             // check and is refused for its dictionary bit, 0x20.
             return Fixed("zlib header at 81920: expected 78 9C, got 78 9D (header check");
         }},
        {"PresetDictionaryAskedFor",
         [](std::vector<uint8_t>* b, const std::string&) { (*b)[kPayloadOffset + 1] = 0xBB; },
         false,
         [](const std::vector<uint8_t>&) { return Fixed("got 78 BB (a preset dictionary"); }},
        {"NotDeflate",
         [](std::vector<uint8_t>* b, const std::string&) { (*b)[kPayloadOffset] = 0x79; }, false,
         [](const std::vector<uint8_t>&) {
             // The low four bits of 0x79 are the method, 9. 0x799C does not divide by 31 either,
             // so this text also requires the method to be named ahead of the header check.
             return Fixed("(compression method: expected 8 (deflate), got 9)");
         }},
        {"ProgramImageSpoiled",
         [](std::vector<uint8_t>* b, const std::string&) { (*b)[0x41] = 'Q'; }, false,
         [](const std::vector<uint8_t>&) { return Fixed("not a PE32 i386 program image"); }},
        {"ProgramImageRunsIntoThePayload",
         [](std::vector<uint8_t>* b, const std::string&) {
             // Offset 16 in a PE section header is the size of the raw data.
             Put32(b, 0x138 + 16, kPayloadOffset);  // the section now ends at 0x200 + 81920
         },
         false,
         [](const std::vector<uint8_t>&) {
             // 82432 is 512 + 81920; the program may reach up to the payload's first byte but not
             // past it.
             return Fixed("program image ends at byte 82432, expected at most 81920");
         }},
    };
    return rows;
}
