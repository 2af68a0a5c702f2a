// Every program image the Win32 build makes, read from the built files: a PE32 image for i386,
// the GUI subsystem, importing only system DLLs (a DLL of the program's own could be planted
// beside a downloaded package image). The build itself checks the launcher against its budget.
#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>

#include "pe_tables.h"
#include "tool_fixtures.h"

namespace {

const char* const kSystemDlls[] = {"KERNEL32.dll", "USER32.dll", "GDI32.dll", "msvcrt.dll"};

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

}  // namespace
