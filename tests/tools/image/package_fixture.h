// The fixture of the packing tool's library tests: a temporary folder with a fixture program image
// and a package folder, and what the tests of pack, verify and unpack share about the bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "image/check.h"
#include "image/pack.h"
#include "io/atomic_output.h"
#include "support/host/host_files.h"
#include "support/host/pe_builder.h"
#include "support/host/tool_output.h"
#include "support/package/package_data.h"

// A temporary folder holding a fixture program image "program.exe" and a package folder "pkg".
class PackFixture : public testing::Test {
  protected:
    void SetUp() override {
        m_program = m_temp / "program.exe";
        m_package = m_temp / "pkg";
        m_out = m_temp / "out";
        mkdir(m_package.c_str(), 0755);
        mkdir(m_out.c_str(), 0755);
        WriteFileBytes(m_program, BuildFixtureImage(CarryingBuiltInTable()));
        std::string error;
        ASSERT_TRUE(WritePackageFolder(m_package, &error)) << error;
    }

    // Packs the fixture into out/image.exe and returns the image's bytes.
    std::vector<uint8_t> PackGood() {
        std::string error;
        EXPECT_TRUE(PackPackage(m_program, m_package, Image(), ToolPartials(), &error)) << error;
        return ReadFileBytes(Image());
    }

    std::string Image() const {
        return m_out + "/image.exe";
    }

    // `image` signed with Authenticode by osslsigncode (sign_image.sh), with a self-signed
    // certificate of the subject "CN=Package image test signer" made in the fixture's folder.
    std::vector<uint8_t> Signed(const std::vector<uint8_t>& image);

    TempFolder m_temp;
    std::string m_program, m_package, m_out;
};

// The size of the certificate table that the fixture image `image` names.
uint32_t CertificateTableSize(const std::vector<uint8_t>& image);

// Where file `row` of the built-in table starts in the inflated bytes.
uint64_t StretchStart(int row);

// "file k "name", byte j (inflated byte n)", as verify names a byte of the payload.
std::string ByteName(uint64_t inflated);

// Runs `work` in a child that may write at most 100000 bytes per file, so that writing an image
// or the unpacked files fails part of the way through (EFBIG rather than the default SIGXFSZ).
// Returns the child's exit code.
int WithFileSizeLimit(const std::function<bool()>& work);

const TemporaryKind kTemporaryKinds[] = {TemporaryKind::kUnnamedWherePossible,
                                         TemporaryKind::kNamed};

// A package image of the fixture program and any payload bytes, with its program image record.
std::vector<uint8_t> ImageWithPayload(const std::string& payload);

// The package content with `edit` applied.
std::string EditedContent(const std::function<void(std::string*)>& edit);

// CheckPackage of the file at `imagePath`, by the table its program image carries, compared with
// `packageFolder` when it is not empty.
PackageCheck CheckImageFile(const std::string& imagePath, const std::string& packageFolder,
                            InflatedSink* sink = nullptr);

// UnpackPackage of the file at `imagePath` into `folder`.
PackageCheck UnpackImageFile(const std::string& imagePath, const std::string& folder);
