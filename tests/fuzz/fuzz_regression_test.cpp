// The fuzz targets' checks over fixed inputs, deterministic, in every host build: the named edge
// cases of fuzz_rows.cpp, the findings of fuzz runs in tests/fuzz/findings/TARGET, and the inputs
// that package images made by the packing step give each target (the seeds of scripts/fuzz.sh).
#include <gtest/gtest.h>

#include "fuzz_rows.h"
#include "image/pack.h"
#include "package_image_check.h"
#include "payload_input_check.h"
#include "pe_image_check.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"
#include "support/host/tool_output.h"
#include "support/package/package_data.h"

namespace {

// The rows, with those of an image packed from a package folder, plain and signed.
const FuzzRows& Rows() {
    static const FuzzRows rows = [] {
        FuzzRows all = RegressionRows();
        TempFolder temp;
        std::string error;
        WriteFileBytes(temp / "program.exe", BuildFixtureImage(CarryingBuiltInTable()));
        if (!WritePackageFolder(temp / "pkg", &error) ||
            !PackPackage(temp / "program.exe", temp / "pkg", temp / "image.exe", ToolPartials(),
                         &error)) {
            ADD_FAILURE() << error;
            return all;
        }
        std::vector<uint8_t> image = ReadFileBytes(temp / "image.exe");
        AddImageRows("packed", std::string(image.begin(), image.end()), &all);
        std::vector<uint8_t> signedImage = WithCertificateTable(image, 1200);
        AddImageRows("packed-signed", std::string(signedImage.begin(), signedImage.end()), &all);
        return all;
    }();
    return rows;
}

const uint8_t* Data(const FuzzRow& row) {
    return reinterpret_cast<const uint8_t*>(row.input.data());
}

TEST(FuzzRegression, ExtractionMeetsEveryExpectation) {
    for (const FuzzRow& row : Rows().payload) {
        EXPECT_EQ("", CheckPayloadInput(Data(row), row.input.size(), FullTable::kAlways))
            << row.name;
    }
}

TEST(FuzzRegression, VerifyAndUnpackAgreeWithEachOtherAndWithZlib) {
    for (const FuzzRow& row : Rows().packageImage) {
        EXPECT_EQ("", CheckPackageImageInput(Data(row), row.input.size(), FullTable::kAlways))
            << row.name;
    }
}

TEST(FuzzRegression, PeReaderAndProgramCheckAgree) {
    for (const FuzzRow& row : Rows().peImage) {
        EXPECT_EQ("", CheckPeImageInput(Data(row), row.input.size())) << row.name;
    }
}

}  // namespace
