// Package images of the launcher changed after packing, unsigned and signed with osslsigncode:
// verify and unpack refuse every change to the program part in one line, without a package
// folder or a table file, and pass the image as packed and as signed.

#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "cli_fixture.h"
#include "pe/pe_image.h"
#include "support/expected/expected_layout.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"

namespace {

// Where the launcher's parts lie in the file: its PE headers, and the table section's rows and
// record as the launcher's layout puts them (a 16-byte header, rows of 260 bytes: the size, then
// the name; the record after the rows).
struct LauncherLayout {
    PeImage pe;
    uint32_t rows = 0;
    uint32_t record = 0;

    const PeSection& Section(const char* name) const {
        for (const PeSection& section : pe.sections) {
            if (section.name == name) return section;
        }
        ADD_FAILURE() << "the launcher has no section " << name;
        return pe.sections.front();
    }
    // A byte in the middle of the data of section `name`.
    uint32_t Middle(const char* name) const {
        const PeSection& section = Section(name);
        return section.rawOffset + std::min(section.virtualSize, section.rawSize) / 2;
    }
};

const uint32_t kRowBytes = kExpectedTableRowBytes;
const uint32_t kFirstRowAt = kExpectedTableHeaderBytes;
const uint32_t kNameInRow = 4;

// One change to a packed image of the launcher (null: none), and a part of verify's verdict.
struct ChangeCase {
    const char* name;
    std::function<void(std::vector<uint8_t>*, const LauncherLayout&)> change;
    const char* expected;  // "" for a sound image
};

const char kChanged[] = "the program image was changed after packing: its SHA-256 is ";

const ChangeCase kChanges[] = {
    {"AsPacked", nullptr, ""},
    // DATA.TAG becomes DATA.TAF: unpack would write a file of another name.
    {"TableNameBit",
     [](std::vector<uint8_t>* b, const LauncherLayout& at) {
         (*b)[at.rows + kRowBytes + kNameInRow + 7] ^= 0x01;
     },
     kChanged},
    // The sizes of rows 1 and 2 swapped: the same total, every file after row 0 split elsewhere.
    {"TableSizesSwapped",
     [](std::vector<uint8_t>* b, const LauncherLayout& at) {
         std::swap_ranges(b->begin() + at.rows + kRowBytes, b->begin() + at.rows + kRowBytes + 4,
                          b->begin() + at.rows + 2 * kRowBytes);
     },
     kChanged},
    {"TextBit",
     [](std::vector<uint8_t>* b, const LauncherLayout& at) { (*b)[at.Middle(".text")] ^= 0x08; },
     kChanged},
    {"ResourceBit",
     [](std::vector<uint8_t>* b, const LauncherLayout& at) { (*b)[at.Middle(".rsrc")] ^= 0x01; },
     kChanged},
    {"RecordDigestBit",
     [](std::vector<uint8_t>* b, const LauncherLayout& at) {
         (*b)[at.record + kExpectedRecordDigestAt + 31] ^= 0x01;
     },
     "the program image was changed after packing: its SHA-256 is "},
    {"RecordErased",
     [](std::vector<uint8_t>* b, const LauncherLayout& at) {
         memset(b->data() + at.record, 0, kExpectedRecordBytes);
     },
     "carries no program image record; pack it again"},
};

class ChangedImage : public UserFiles, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedImage, FailsVerifyAndUnpackOrPassesWhenUntouched) {
    const std::string launcher = std::string(WIN32_BUILD_DIR) + "/src/app/launcher.exe";
    if (!FileExists(launcher)) GTEST_SKIP() << launcher << " is not built; run 'make win32'";
    ToolRun pack = RunTool(m_temp.path(), {"pack", "--program", launcher, "--package", "pkg",
                                           "--out", "out/image.exe"});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    ASSERT_EQ(system(("'" SIGN_IMAGE_SCRIPT "' '" + m_temp / "out/image.exe" + "' '" +
                      m_temp / "out/signed.exe" + "' '" + m_temp / "signer" + "' >/dev/null")
                         .c_str()),
              0);
    for (const char* form : {"image.exe", "signed.exe"}) {
        SCOPED_TRACE(form);
        std::vector<uint8_t> bytes = ReadFileBytes(m_temp / ("out/" + std::string(form)));
        LauncherLayout at;
        std::string error;
        ASSERT_TRUE(ReadPeHeaders(bytes.data(), bytes.size(), bytes.size(), &at.pe, &error))
            << error;
        at.rows = at.Section(".pkgtab").rawOffset + kFirstRowAt;
        at.record = at.rows + kRowBytes * 15;
        if (GetParam().change) GetParam().change(&bytes, at);
        WriteFileBytes(m_temp / "out/changed.exe", bytes);

        const std::string unpacked = "unpacked-" + std::string(form);
        ToolRun verify = Run("verify out/changed.exe");
        ToolRun unpack = Run("unpack out/changed.exe " + unpacked);
        if (*GetParam().expected == 0) {
            EXPECT_EQ(verify.exitCode, 0) << verify.out;
            EXPECT_NE(
                verify.out.find(strcmp(form, "signed.exe") == 0 ? "\nOK (signed): " : "\nOK: "),
                std::string::npos)
                << verify.out;
            EXPECT_EQ(unpack.exitCode, 0) << unpack.out << unpack.err;
            EXPECT_EQ(SnapshotTree(m_temp / unpacked), SnapshotTree(m_temp / "pkg"));
            continue;
        }
        // The verdict, the report's last line, names the image and the change.
        for (const ToolRun& run : {verify, unpack}) {
            EXPECT_EQ(run.exitCode, 1) << run.out;
            size_t verdict = run.out.rfind("\nFAILED: out/changed.exe: ");
            ASSERT_NE(verdict, std::string::npos) << run.out;
            EXPECT_NE(run.out.find(GetParam().expected, verdict), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find('\n', verdict + 1), run.out.size() - 1) << run.out;
        }
        EXPECT_FALSE(FileExists(m_temp / unpacked));
    }
}

INSTANTIATE_NAMED_CASES(Cases, ChangedImage, ChangeCase, testing::ValuesIn(kChanges));

}  // namespace
