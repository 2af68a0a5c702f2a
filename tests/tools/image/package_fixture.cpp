#include "package_fixture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image/unpack.h"
#include "payload/payload_table.h"
#include "support/expected/expected_layout.h"
#include "support/host/image_record.h"
#include "support/host/tool_output.h"

uint64_t StretchStart(int row) {
    return RowOffset(kPayloadFiles, row);
}

std::string ByteName(uint64_t inflated) {
    // Finds the last row that starts at or before the byte: 614472 is the start of row 7, so it
    // gives file 7 "SETUP.INI", byte 0.
    int row = 0;
    while (row + 1 < kPayloadFileCount && StretchStart(row + 1) <= inflated) ++row;
    return "file " + std::to_string(row) + " \"" + kPayloadFiles[row].name + "\", byte " +
           std::to_string(inflated - StretchStart(row)) + " (inflated byte " +
           std::to_string(inflated) + ")";
}

int WithFileSizeLimit(const std::function<bool()>& work) {
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips the exit handlers and stream buffers copied from the test process.
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> ImageWithPayload(const std::string& payload) {
    std::vector<uint8_t> image = BuildFixtureImage(CarryingBuiltInTable());
    image.resize(kExpectedPayloadOffset, 0);
    image.insert(image.end(), payload.begin(), payload.end());
    return WithProgramRecord(image);
}

PackageCheck CheckImageFile(const std::string& imagePath, const std::string& packageFolder,
                            InflatedSink* sink) {
    FileSource file;
    PackageCheck check;
    if (!file.Open(imagePath, &check.failure)) return check;
    CheckOptions options;
    options.packageFolder = packageFolder;
    options.sink = sink;
    return CheckPackage(&file, imagePath, options);
}

PackageCheck UnpackImageFile(const std::string& imagePath, const std::string& folder) {
    FileSource file;
    PackageCheck check;
    if (!file.Open(imagePath, &check.failure)) return check;
    return UnpackPackage(&file, imagePath, CheckOptions(), folder, ToolPartials());
}

std::string EditedContent(const std::function<void(std::string*)>& edit) {
    std::string content = PackageContent();
    edit(&content);
    return content;
}

std::vector<uint8_t> PackFixture::Signed(const std::vector<uint8_t>& image) {
    WriteFileBytes(m_temp / "unsigned.exe", image);
    const std::string command = "'" SIGN_IMAGE_SCRIPT "' '" + m_temp / "unsigned.exe" + "' '" +
                                m_temp / "signed.exe" + "' '" + m_temp / "signer" + "' >/dev/null";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return ReadFileBytes(m_temp / "signed.exe");
}

uint32_t CertificateTableSize(const std::vector<uint8_t>& image) {
    const size_t at = FixtureDirectoryOffset(4) + 4;
    return static_cast<uint32_t>(image[at]) | static_cast<uint32_t>(image[at + 1]) << 8 |
           static_cast<uint32_t>(image[at + 2]) << 16 | static_cast<uint32_t>(image[at + 3]) << 24;
}
