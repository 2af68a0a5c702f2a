/*
 * Builds the fixed inputs in memory, as one list of named byte strings per target. Most cases
 * start from one sound stream or image and are cut, flipped or extended from there, so that each
 * differs from the sound one in a single respect. RegressionRows puts these cases first and then
 * reads the stored findings from disk. AddImageRows instead takes a finished package image apart
 * and appends the pieces to rows the caller already holds. Rows for verify and unpack hold the
 * compact form that PackageImageInput writes, not a raw image.
 */
#include "fuzz_rows.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz_tables.h"
#include "package_image_check.h"
#include "payload/payload_table.h"
#include "pe/pe_image.h"
#include "support/expected/expected_layout.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"
#include "support/package/package_data.h"

namespace {

// Works on its own copy, so the caller's bytes stay sound for the next row. `at` must lie inside
// the string. XOR with a nonzero mask changes whatever byte is there: 0x00 becomes 0x55.
std::string Flipped(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<FuzzRow> PayloadRows() {
    std::string small = ZlibStream(PackageBytes(1000, 7));
    std::string large = ZlibStream(PackageBytes(1300000, 11));
    std::string dictionary = small;
    dictionary[1] = static_cast<char>(0xBB);  // asks for a preset dictionary (0x78BB % 31 == 0)
    // A zlib stream ends in a four-byte Adler-32. Cutting or flipping its last byte therefore
    // leaves all the data inflatable and spoils only the end of the stream.
    return {
        {"Empty", ""},
        {"HeaderOnly", small.substr(0, 2)},
        {"WholeSmallStream", small},
        {"CheckValueCutByOne", small.substr(0, small.size() - 1)},
        {"CheckValueWrong", Flipped(small, small.size() - 1)},
        {"CorruptMiddle", Flipped(small, small.size() / 2)},
        {"SurplusAfterStream", small + "surplus bytes"},
        {"PresetDictionaryAsked", dictionary},
        {"StoredBlocks", ZlibStream(PackageBytes(5000, 3), 0)},
        {"PastThePackageTable", large},
        {"PackageTableShortAtEnd", large.substr(0, large.size() - 5)},
    };
}

std::vector<FuzzRow> PackageImageRows() {
    std::string program = Text(BuildFixtureImage());
    std::string content = PackageContent(kSmallPackageFiles, kSmallPackageFileCount);
    std::string sound = ZlibStream(content);
    std::vector<uint8_t> soundImage = Bytes(PackageImage(sound));
    // Overwrites the start of the image in place. The copy does not grow the image, so the program
    // must be no longer than it.
    std::copy(program.begin(), program.end(), soundImage.begin());
    std::string signedImage = Text(WithCertificateTable(soundImage, 64));
    // A program that carries the small table, as a launcher built for it would.
    FixtureImageOptions carrying;
    carrying.carriedTable.assign(kSmallPackageFiles, kSmallPackageFiles + kSmallPackageFileCount);
    std::string carrier = Text(BuildFixtureImage(carrying));
    // The empty row is too short for a length field, so PackageImageOf takes it as an empty image.
    // The row past the limit adds 1 MiB of zeros, well over the 256 KiB of surplus the check
    // allows, and stays a small input because zeros compress well.
    return {
        {"Empty", ""},
        {"NotAProgram", PackageImageInput("MZ not a program", sound)},
        {"ProgramWithoutPayload", PackageImageInput(program, "", true)},
        {"HeaderOnly", PackageImageInput(program, sound.substr(0, 2))},
        {"SmallTableSound", PackageImageInput(program, sound)},
        {"CarriedSmallTableSound", PackageImageInput(carrier, sound)},
        {"CarriedSmallTableCutShort",
         PackageImageInput(carrier, sound.substr(0, sound.size() / 2))},
        {"SmallTableCutShort", PackageImageInput(program, sound.substr(0, sound.size() / 2))},
        {"SmallTableCheckValueWrong", PackageImageInput(program, Flipped(sound, sound.size() - 1))},
        {"SmallTableSurplus", PackageImageInput(program, ZlibStream(content + "surplus"))},
        {"SmallTableBytesAfterTheStream", PackageImageInput(program, sound + "after")},
        {"SmallTableSigned",
         PackageImageInput(program, signedImage.substr(kExpectedPayloadOffset))},
        {"SmallTableSignedTableCut",
         PackageImageInput(program, signedImage.substr(kExpectedPayloadOffset, sound.size() + 20))},
        {"SurplusPastTheLimit",
         PackageImageInput(program, ZlibStream(content + std::string(1u << 20, '\0'), 9))},
        {"StoredBlocks", PackageImageInput(program, ZlibStream(content, 0))},
    };
}

std::vector<FuzzRow> PeImageRows() {
    FixtureImageOptions resources;
    resources.importDlls = {"KERNEL32.dll", "USER32.dll"};
    resources.resources = {{kPeResourceIcon, 1, 1040, std::vector<uint8_t>(40, 0x11)},
                           {kPeResourceGroupIcon, 101, 1040, {1, 2, 3}},
                           {kPeResourceDialog, 103, 1040, {8, 8}}};
    std::string withResources = Text(BuildFixtureImage(resources));
    FixtureImageOptions x64;
    // 0x8664 is the PE machine number for x64. It is set along with the PE32+ magic so that both
    // header fields name a 64-bit image.
    x64.machine = 0x8664;
    x64.magic = kPeMagicPe32Plus;
    return {
        {"Empty", ""},
        {"MzOnly", "MZ"},
        {"Minimal", Text(BuildFixtureImage())},
        {"WithResources", withResources},
        {"CutInTheResources", withResources.substr(0, withResources.size() - 100)},
        {"WithCertificateTable", Text(WithCertificateTable(BuildFixtureImage(), 16))},
        {"Pe32Plus", Text(BuildFixtureImage(x64))},
    };
}

// Adds a row for every file of `folder`, in name order, each named "finding " and the file's
// name. A folder that does not exist adds nothing.
void AddFindingRows(const std::filesystem::path& folder, std::vector<FuzzRow>* rows) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With an error_code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting keeps the rows in the same order on
    // every machine.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        std::ifstream stream(file, std::ios::binary);
        std::ostringstream input;
        // An empty file makes this insertion set the stream's fail bit, but str() still returns
        // the empty input that the row needs.
        input << stream.rdbuf();
        rows->push_back({"finding " + file.filename().string(), input.str()});
    }
}

}  // namespace

FuzzRows RegressionRows() {
    FuzzRows rows{PayloadRows(), PackageImageRows(), PeImageRows()};
    // The build must define FUZZ_FINDINGS_DIR as a path. The subfolder a finding lies in decides
    // which target replays it.
    const std::filesystem::path findings = FUZZ_FINDINGS_DIR;
    AddFindingRows(findings / "payload", &rows.payload);
    AddFindingRows(findings / "package_image", &rows.packageImage);
    AddFindingRows(findings / "pe_image", &rows.peImage);
    return rows;
}

void AddImageRows(const std::string& name, const std::string& image, FuzzRows* rows) {
    // An image of exactly kExpectedPayloadOffset bytes counts as having no payload.
    bool hasPayload = image.size() > kExpectedPayloadOffset;
    std::string program = image.substr(0, kExpectedPayloadOffset);
    // The zeros that pad the program image to the payload are implied by the input's format.
    if (hasPayload) program.erase(program.find_last_not_of('\0') + 1);
    std::string payload = hasPayload ? image.substr(kExpectedPayloadOffset) : "";
    if (hasPayload) rows->payload.push_back({name, payload});
    // Without a payload the flag is set, so that PackageImageOf gives back the short image as it
    // was instead of padding it to the payload offset.
    rows->packageImage.push_back({name, PackageImageInput(program, payload, !hasPayload)});
    rows->peImage.push_back({name, program});
}
