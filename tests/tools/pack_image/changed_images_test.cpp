// Package images of the launcher changed after packing, unsigned and signed with osslsigncode:
// verify and unpack refuse every change to the program part in one line, without a package
// folder or a table file, and pass the image as packed and as signed. A signed image passes only
// with a signature that holds: changes the record cannot catch (a change with the record made
// again, another image's signature) fail it, and --ca asks for a signer of a given chain.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>

#include "cli_fixture.h"
#include "pe/pe_image.h"
#include "support/expected/expected_layout.h"
#include "support/host/case_names.h"
#include "support/host/host_files.h"
#include "support/host/image_record.h"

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
            EXPECT_NE(verify.out.find(strcmp(form, "signed.exe") == 0
                                          ? "\nOK (signed by CN=Package image test signer): "
                                          : "\nOK: "),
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

// The standard output of the shell command `command`.
std::string ShellOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char piece[4096];
    for (size_t n; (n = fread(piece, 1, sizeof piece, pipe)) > 0;) text.append(piece, n);
    (void)pclose(pipe);
    return text;
}

// The SHA-256 of the file at `path` in hexadecimal, as sha256sum gives it.
std::string Sha256Sum(const std::string& path) {
    return ShellOutput("sha256sum < '" + path + "'").substr(0, 64);
}

// The PE headers of the image `bytes`.
PeImage HeadersOf(const std::vector<uint8_t>& bytes) {
    PeImage pe;
    std::string error;
    EXPECT_TRUE(ReadPeHeaders(bytes.data(), bytes.size(), bytes.size(), &pe, &error)) << error;
    return pe;
}

void Put32(std::vector<uint8_t>* bytes, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// `image` without its certificate table, if it has one, and with `table` (a whole certificate
// table) in its place or behind it, aligned to 8, the image's directory entry naming it.
std::vector<uint8_t> WithTable(std::vector<uint8_t> image, const std::vector<uint8_t>& table) {
    PeImage pe = HeadersOf(image);
    uint32_t at = pe.securitySize != 0 ? pe.securityOffset
                                       : (static_cast<uint32_t>(image.size()) + 7) / 8 * 8;
    image.resize(at, 0);
    image.insert(image.end(), table.begin(), table.end());
    Put32(&image, pe.securityEntry, at);
    Put32(&image, pe.securityEntry + 4, static_cast<uint32_t>(table.size()));
    return image;
}

// The certificate table of the signed image `image`.
std::vector<uint8_t> TableOf(const std::vector<uint8_t>& image) {
    PeImage pe = HeadersOf(image);
    return std::vector<uint8_t>(image.begin() + pe.securityOffset, image.end());
}

// The launcher packed and signed by sign_image.sh, and what a case changes of it.
struct SignedImages {
    std::vector<uint8_t> image;      // out/signed.exe
    std::vector<uint8_t> unsigned_;  // out/image.exe, as packed
    std::vector<uint8_t> other;      // another image, of a folder with one byte changed, signed
    LauncherLayout at;
};

struct SignatureCase {
    const char* name;
    std::function<std::vector<uint8_t>(const SignedImages&)> image;  // null: the signed image
    const char* ca;        // --ca: "" none, else a certificate file in the test's folder
    const char* expected;  // a part of the verdict, "" for a sound image
};

const SignatureCase kSignatureCases[] = {
    {"AsSigned", nullptr, "", ""},
    {"ChainedToItsSigner", nullptr, "signer/signer.crt", ""},
    {"ChainedToAStranger", nullptr, "stranger.crt",
     "the signature does not hold: the certificate of CN=Package image test signer does not chain "
     "to a certificate of --ca stranger.crt"},
    // A byte of the signer's signature, the last bytes of the signed data.
    {"APkcs7ByteChanged",
     [](const SignedImages& s) {
         std::vector<uint8_t> table = TableOf(s.image);
         size_t last = table.size() - 1;
         while (table[last] == 0) --last;
         table[last - 5] ^= 0x01;
         return WithTable(s.image, table);
     },
     "", "over the signed attributes does not verify with the certificate it names"},
    {"JunkBehindAFakeHeader",
     [](const SignedImages& s) {
         std::vector<uint8_t> table(8 + 917504, 0x5a);
         Put32(&table, 0, static_cast<uint32_t>(table.size()));
         table[4] = 0x00, table[5] = 0x02, table[6] = 0x02, table[7] = 0x00;
         return WithTable(s.image, table);
     },
     "", "the signature does not hold: its certificate table's data does not parse as PKCS#7"},
    // What the record cannot catch: a change with the record made again.
    {"ACodeByteChangedAndTheRecordMadeAgain",
     [](const SignedImages& s) {
         std::vector<uint8_t> bytes = s.image;
         bytes[s.at.Middle(".text")] ^= 0x08;
         return WithProgramRecord(bytes);
     },
     "", "the signature does not hold: its Authenticode digest (SHA256 "},
    {"TheSignatureOfAnotherImage",
     [](const SignedImages& s) { return WithTable(s.unsigned_, TableOf(s.other)); }, "",
     "is not the one its signature covers"},
    {"UnsignedWithCa", [](const SignedImages& s) { return s.unsigned_; }, "signer/signer.crt",
     "carries no signature, and --ca signer/signer.crt asks for one"},
};

class SignedImage : public UserFiles, public testing::WithParamInterface<SignatureCase> {
  protected:
    // Packs and signs the launcher into *images. Returns false when it is not built.
    bool SignLauncher(SignedImages* images) {
        const std::string launcher = std::string(WIN32_BUILD_DIR) + "/src/app/launcher.exe";
        if (!FileExists(launcher)) return false;
        for (const char* form : {"image", "other"}) {
            const std::string name = form;
            const std::string folder = name == "image" ? "pkg" : "pkg-other";
            if (name == "other") {
                EXPECT_TRUE(Prepare(m_temp.path(),
                                    "cp -r pkg pkg-other && printf x | dd "
                                    "of=pkg-other/data1.cab conv=notrunc "
                                    "2>/dev/null"));
            }
            ToolRun pack = RunTool(m_temp.path(), {"pack", "--program", launcher, "--package",
                                                   folder, "--out", "out/" + name + ".exe"});
            EXPECT_EQ(pack.exitCode, 0) << pack.err;
            EXPECT_EQ(system(("'" SIGN_IMAGE_SCRIPT "' '" + m_temp / ("out/" + name + ".exe") +
                              "' '" + m_temp / ("out/" + name + "-signed.exe") + "' '" +
                              m_temp / "signer" + "' >/dev/null")
                                 .c_str()),
                      0);
        }
        images->image = ReadFileBytes(m_temp / "out/image-signed.exe");
        images->unsigned_ = ReadFileBytes(m_temp / "out/image.exe");
        images->other = ReadFileBytes(m_temp / "out/other-signed.exe");
        images->at.pe = HeadersOf(images->image);
        return true;
    }
};

TEST_P(SignedImage, VerifiesOnlyWithASignatureThatHolds) {
    const SignatureCase& c = GetParam();
    SignedImages images;
    if (!SignLauncher(&images)) GTEST_SKIP() << "the launcher is not built; run 'make win32'";
    ASSERT_TRUE(Prepare(m_temp.path(),
                        "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "
                        "/CN=Stranger -keyout stranger.key -out stranger.crt "
                        "2>/dev/null"));
    WriteFileBytes(m_temp / "out/changed.exe", c.image ? c.image(images) : images.image);
    const std::string ca = *c.ca != 0 ? std::string(" --ca ") + c.ca : "";
    ToolRun verify = Run("verify out/changed.exe" + ca);
    ToolRun unpack = Run("unpack out/changed.exe unpacked" + ca);
    if (*c.expected == 0) {
        EXPECT_EQ(verify.exitCode, 0) << verify.out;
        EXPECT_NE(verify.out.find("\nOK (signed by CN=Package image test signer): "),
                  std::string::npos)
            << verify.out;
        // The report says whether the chain was judged, and against what.
        EXPECT_EQ(
            verify.out.find(" its certificate chains to a certificate of ") != std::string::npos,
            *c.ca != 0)
            << verify.out;
        EXPECT_EQ(unpack.exitCode, 0) << unpack.out << unpack.err;
        EXPECT_EQ(SnapshotTree(m_temp / "unpacked"), SnapshotTree(m_temp / "pkg"));
        return;
    }
    for (const ToolRun& run : {verify, unpack}) {
        EXPECT_EQ(run.exitCode, 1) << run.out;
        size_t verdict = run.out.rfind("\nFAILED: out/changed.exe: ");
        ASSERT_NE(verdict, std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.expected, verdict), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\n', verdict + 1), run.out.size() - 1) << run.out;
        // The fault's one line on standard error, for a log that keeps standard output elsewhere.
        EXPECT_NE(run.err.find(": FAILED: out/changed.exe: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    }
    EXPECT_FALSE(FileExists(m_temp / "unpacked"));
    if (*c.ca == 0) {
        // osslsigncode, given the signer as its authority, refuses the same images.
        EXPECT_NE(system(("osslsigncode verify -CAfile '" + m_temp / "signer/signer.crt" +
                          "' -in '" + m_temp / "out/changed.exe" + "' >/dev/null 2>&1")
                             .c_str()),
                  0);
    }
}

INSTANTIATE_NAMED_CASES(Cases, SignedImage, SignatureCase, testing::ValuesIn(kSignatureCases));

// verify --rows: the image's SHA-256 and each file's, as sha256sum gives them, the signature and
// the verdict, for the signed image and for one with a payload byte changed, whose files have no
// digest ("-"): a stream that fails its check value may have delivered any of them wrong.
TEST_F(SignedImage, RowsGiveTheDigestsTheSignatureAndTheVerdict) {
    SignedImages images;
    if (!SignLauncher(&images)) GTEST_SKIP() << "the launcher is not built; run 'make win32'";
    std::vector<uint8_t> damaged = images.image;
    damaged[kExpectedPayloadOffset + (images.at.pe.securityOffset - kExpectedPayloadOffset) / 2] ^=
        0x10;
    WriteFileBytes(m_temp / "out/damaged.exe", damaged);
    struct Case {
        const char* image;
        int exitCode;
        const char* signature;
        const char* verdict;
    } cases[] = {{"out/image-signed.exe", 0, "signature valid", "verdict ok"},
                 {"out/damaged.exe", 1, "signature invalid", "verdict failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        ToolRun run = Run(std::string("verify --rows ") + c.image);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(run.out.substr(at, end - at));
        ASSERT_EQ(lines.size(), 15u + 3) << run.out;
        EXPECT_EQ(lines[0], "image-sha256 " + Sha256Sum(m_temp / c.image));
        int whole = 0;
        for (size_t i = 1; i <= 15; ++i) {
            char digest[65] = "", name[261] = "";
            unsigned long size = 0;
            ASSERT_EQ(sscanf(lines[i].c_str(), "row %lu %64s %260s", &size, digest, name), 3)
                << lines[i];
            if (strcmp(digest, "-") == 0) continue;
            ++whole;
            EXPECT_EQ(digest, Sha256Sum(m_temp / ("pkg/" + std::string(name)))) << lines[i];
        }
        EXPECT_EQ(whole, c.exitCode == 0 ? 15 : 0) << run.out;
        EXPECT_EQ(lines[16], c.signature);
        EXPECT_EQ(lines[17], c.verdict);
        EXPECT_EQ(run.err.empty(), c.exitCode == 0) << run.err;
    }
}

}  // namespace
