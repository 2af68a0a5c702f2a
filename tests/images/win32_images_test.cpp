// Every program image the Win32 build makes, read from the built files: a PE32 image for i386,
// the GUI subsystem at version 4.0, relocatable and NX compatible, importing only system DLLs (a
// DLL of the program's own could be planted beside a downloaded package image). The build itself
// checks the launcher against its budget.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "pe/pe_tables.h"
#include "support/host/host_files.h"
#include "support/host/pe_reading.h"

namespace {

const char* const kSystemDlls[] = {"KERNEL32.dll", "USER32.dll", "GDI32.dll", "msvcrt.dll"};

// Fields of the PE32 optional header that the PE reader does not give, by their offsets from the
// header's start. The optional header follows the "PE\0\0" signature and the file header.
const size_t kPeSignatureOffsetAt = 0x3c;  // in the DOS header: the file offset of "PE\0\0"
const size_t kOptionalHeaderAfterSignature = 4 + 20;
const size_t kMajorSubsystemVersionAt = 48;
const size_t kMinorSubsystemVersionAt = 50;
const size_t kDllCharacteristicsAt = 70;

// The subsystem version the images ask for: 4.0, which the loaders of Windows NT 4.0 and every
// later Windows accept. A higher one makes older systems refuse to start the program.
const uint16_t kSubsystemMajorVersion = 4;
const uint16_t kSubsystemMinorVersion = 0;

// The DLL characteristics: the image can be loaded at any address (dynamic base) and its data
// is never executed (NX compatible); it is not marked terminal-server aware (0x8000), so a
// terminal server gives it the compatibility treatment it gives any older program.
const uint16_t kDllDynamicBase = 0x0040;
const uint16_t kDllNxCompatible = 0x0100;
const uint16_t kImageDllCharacteristics = kDllDynamicBase | kDllNxCompatible;

std::string Win32Build() {
    return WIN32_BUILD_DIR;
}

// The .exe files of the Win32 build, outside CMake's own probes, sorted.
std::vector<std::string> BuiltImages() {
    std::vector<std::string> images;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(Win32Build(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory() && it->path().filename() == "CMakeFiles") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().extension() == ".exe") {
            images.push_back(it->path().string());
        }
    }
    std::sort(images.begin(), images.end());
    return images;
}

uint32_t Little(const std::vector<uint8_t>& bytes, size_t offset, int length) {
    uint32_t value = 0;
    for (int i = length - 1; i >= 0; --i) value = (value << 8) | bytes[offset + i];
    return value;
}

// Reads the 16-bit field `at` bytes into the optional header of the image in `bytes`. Returns
// false when the file does not hold it.
bool ReadOptionalHeaderField(const std::vector<uint8_t>& bytes, size_t at, uint16_t* value) {
    if (bytes.size() < kPeSignatureOffsetAt + 4) return false;
    uint64_t offset =
        uint64_t{Little(bytes, kPeSignatureOffsetAt, 4)} + kOptionalHeaderAfterSignature + at;
    if (offset + 2 > bytes.size()) return false;
    *value = static_cast<uint16_t>(Little(bytes, offset, 2));
    return true;
}

bool IsSystemDll(const std::string& name) {
    for (const char* dll : kSystemDlls) {
        if (strcasecmp(dll, name.c_str()) == 0) return true;
    }
    return false;
}

TEST(Win32Images, EveryImageIsAPe32GuiProgramImportingOnlySystemDlls) {
    std::string launcher = Win32Build() + "/src/app/launcher.exe";
    if (!FileExists(launcher)) {
        GTEST_SKIP() << "no Win32 build at " << Win32Build() << " (" << launcher
                     << " is missing); run 'make win32' first";
    }
    std::vector<std::string> images = BuiltImages();
    for (const std::string& path : images) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        PeImage image;
        std::string error;
        ASSERT_TRUE(ReadPeImage(bytes.data(), bytes.size(), &image, &error)) << error;
        EXPECT_EQ(image.machine, kPeMachineI386);
        EXPECT_EQ(image.optionalMagic, kPeMagicPe32);
        EXPECT_EQ(image.subsystem, kPeSubsystemGui);
        uint16_t major = 0, minor = 0, dllCharacteristics = 0;
        ASSERT_TRUE(ReadOptionalHeaderField(bytes, kMajorSubsystemVersionAt, &major) &&
                    ReadOptionalHeaderField(bytes, kMinorSubsystemVersionAt, &minor) &&
                    ReadOptionalHeaderField(bytes, kDllCharacteristicsAt, &dllCharacteristics));
        EXPECT_EQ(major, kSubsystemMajorVersion);
        EXPECT_EQ(minor, kSubsystemMinorVersion);
        EXPECT_EQ(dllCharacteristics, kImageDllCharacteristics)
            << "0x" << std::hex << dllCharacteristics;
        EXPECT_EQ(image.imageEnd, bytes.size());  // nothing after the last section
        EXPECT_EQ(image.timeDateStamp, 0u);       // no link timestamp
        EXPECT_FALSE(image.importDlls.empty());
        for (const std::string& dll : image.importDlls) {
            EXPECT_TRUE(IsSystemDll(dll)) << dll;  // KERNEL32, USER32, GDI32, msvcrt only
        }
    }
    // The launcher and at least the test programs: a listing that found nothing proves nothing.
    EXPECT_GE(images.size(), 2u);
    std::printf("checked %zu images of %s\n", images.size(), Win32Build().c_str());
}

// The launcher itself imports from all four system DLLs and from nothing else.
TEST(Win32Images, TheLauncherImportsTheFourSystemDlls) {
    std::string launcher = Win32Build() + "/src/app/launcher.exe";
    if (!FileExists(launcher)) {
        GTEST_SKIP() << launcher << " is missing; run 'make win32' first";
    }
    std::vector<uint8_t> bytes = ReadFileBytes(launcher);
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeImage(bytes.data(), bytes.size(), &image, &error)) << error;
    std::vector<std::string> imported = image.importDlls;
    std::sort(imported.begin(), imported.end());
    std::vector<std::string> expected(std::begin(kSystemDlls), std::end(kSystemDlls));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(imported, expected);
}

}  // namespace
