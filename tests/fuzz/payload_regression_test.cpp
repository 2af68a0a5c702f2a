// The fuzz target's checks over fixed inputs: named edge cases of the payload. Every input the
// fuzzer ever stops on (crash, hang or broken expectation) joins this table as a row of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/package_data.h"
#include "payload_input_check.h"

namespace {

std::string Check(const std::string& input) {
    return CheckPayloadInput(reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                             PackageTable::kAlways);
}

std::string Flipped(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

struct PayloadCase {
    const char* name;
    std::string input;
};

std::vector<PayloadCase> EdgeCases() {
    std::string small = ZlibStream(PackageBytes(1000, 7));
    std::string large = ZlibStream(PackageBytes(1300000, 11));
    std::string dictionary = small;
    dictionary[1] = static_cast<char>(0xBB);  // asks for a preset dictionary (0x78BB % 31 == 0)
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

TEST(PayloadRegression, EdgeCasesMeetEveryExpectation) {
    for (const PayloadCase& row : EdgeCases()) {
        EXPECT_EQ("", Check(row.input)) << row.name;
    }
}

}  // namespace
