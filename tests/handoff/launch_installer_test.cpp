// Starting the installer: the exact process-creation arguments, the handles closed at once, and
// a start that fails.
#include "handoff/launch_installer.h"

#include <string.h>

#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/app_fixture.h"

namespace {

const char kExpectedFailureText[] =
    "The installation program could not be started. Try to reboot Windows before launching the "
    "installation again.\nIf the problem persists please contact support@tonalis.example";

class LaunchInstallerTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
        WritePackageFiles();
    }
};

TEST_F(LaunchInstallerTest, StartsLowerCaseSetupDetachedWithNothingInherited) {
    int started = LaunchInstaller();

    EXPECT_EQ(1, started) << "expected 1 for a started installer, got " << started;
    ASSERT_EQ(1u, g_fake.processStarts.size())
        << "expected one process start, got " << g_fake.processStarts.size();
    const FakeProcessStart& start = g_fake.processStarts[0];
    EXPECT_EQ("C:\\WINDOWS\\qobrutmp\\setup.exe", start.applicationName)
        << "expected the program path, got " << start.applicationName;
    EXPECT_EQ("C:\\WINDOWS\\qobrutmp\\setup.exe -SMS", start.commandLine)
        << "expected the command line, got " << start.commandLine;
    EXPECT_EQ(FALSE, start.inheritHandles)
        << "expected FALSE inheritance, got " << start.inheritHandles;
    EXPECT_EQ(static_cast<DWORD>(DETACHED_PROCESS), start.creationFlags)
        << "expected DETACHED_PROCESS alone, got " << start.creationFlags;
    EXPECT_TRUE(start.environmentNull) << "expected the launcher's environment, got another";
    EXPECT_TRUE(start.currentDirectoryNull)
        << "expected the launcher's current directory, got another";
}

TEST_F(LaunchInstallerTest, StartupRecordIsZeroButItsSize) {
    LaunchInstaller();
    ASSERT_EQ(1u, g_fake.processStarts.size());
    const STARTUPINFOA& info = g_fake.processStarts[0].startupInfo;
    struct Field {
        const char* name;
        uintptr_t value;
        uintptr_t expected;
    } fields[] = {
        {"cb", info.cb, sizeof(STARTUPINFOA)},
        {"lpReserved", reinterpret_cast<uintptr_t>(info.lpReserved), 0},
        {"lpDesktop", reinterpret_cast<uintptr_t>(info.lpDesktop), 0},
        {"lpTitle", reinterpret_cast<uintptr_t>(info.lpTitle), 0},
        {"dwX", info.dwX, 0},
        {"dwY", info.dwY, 0},
        {"dwXSize", info.dwXSize, 0},
        {"dwYSize", info.dwYSize, 0},
        {"dwXCountChars", info.dwXCountChars, 0},
        {"dwYCountChars", info.dwYCountChars, 0},
        {"dwFillAttribute", info.dwFillAttribute, 0},
        {"dwFlags", info.dwFlags, 0},
        {"wShowWindow", info.wShowWindow, 0},
        {"cbReserved2", info.cbReserved2, 0},
        {"lpReserved2", reinterpret_cast<uintptr_t>(info.lpReserved2), 0},
        {"hStdInput", reinterpret_cast<uintptr_t>(info.hStdInput), 0},
        {"hStdOutput", reinterpret_cast<uintptr_t>(info.hStdOutput), 0},
        {"hStdError", reinterpret_cast<uintptr_t>(info.hStdError), 0},
    };
    for (const Field& field : fields) {
        EXPECT_EQ(field.expected, field.value)
            << field.name << ": expected " << field.expected << ", got " << field.value;
    }
}

TEST_F(LaunchInstallerTest, ClosesProcessAndThreadHandlesAtOnceAndShowsNothing) {
    LaunchInstaller();
    std::vector<std::string> expected = {
        "CreateProcessA(C:\\WINDOWS\\qobrutmp\\setup.exe, C:\\WINDOWS\\qobrutmp\\setup.exe -SMS)",
        "CloseHandle(36865)", "CloseHandle(36866)"};
    EXPECT_EQ(expected, g_fake.calls)
        << "expected" << Lines(expected) << "\ngot" << Lines(g_fake.calls);
    EXPECT_TRUE(g_fake.boxes.empty()) << "expected no box, got " << g_fake.boxes.size();
    EXPECT_TRUE(HostFileExists(WorkFile("SETUP.EXE")))
        << "expected the package files in place, got SETUP.EXE deleted";
}

struct FailedStartCase {
    const char* name;
    size_t workDirLength;  // 0: the usual work directory
    bool createProcessFails;
    bool expectProcessStart;
};

class FailedStartTest : public LaunchInstallerTest,
                        public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStartTest, OneBoxThenThePackageIsRemoved) {
    const FailedStartCase& row = GetParam();
    if (row.workDirLength != 0) {
        // A work directory whose command line would not fit its 512 bytes.
        std::string longDir = "C:\\" + std::string(row.workDirLength - 3, 'w');
        snprintf(g_workDir, kPathBufferSize, "%s", longDir.c_str());
    }
    if (row.createProcessFails) FakeFail("CreateProcessA");

    int started = LaunchInstaller();

    EXPECT_EQ(0, started) << row.name << ": expected 0, got " << started;
    EXPECT_EQ(row.expectProcessStart ? 1u : 0u, g_fake.processStarts.size())
        << row.name << ": expected " << row.expectProcessStart << " process starts, got "
        << g_fake.processStarts.size();
    ASSERT_EQ(1u, g_fake.boxes.size())
        << row.name << ": expected one box, got " << g_fake.boxes.size();
    const FakeMessageBox& box = g_fake.boxes[0];
    EXPECT_EQ(NULL, box.owner) << row.name << ": expected no owner, got one";
    EXPECT_EQ(kExpectedFailureText, box.text) << row.name << ": expected the text\n"
                                              << kExpectedFailureText << "\ngot\n"
                                              << box.text;
    EXPECT_EQ("Error", box.caption) << row.name << ": expected caption Error, got " << box.caption;
    EXPECT_EQ(static_cast<UINT>(MB_OK), box.style)
        << row.name << ": expected MB_OK, got " << box.style;
    EXPECT_EQ(0, FakeCallsStartingWith("CloseHandle"))
        << row.name << ": expected no handle closed, got " << FakeCallsStartingWith("CloseHandle");

    // The box comes first, then the package files in table order and the directory.
    std::vector<std::string> after =
        CallsStartingWith({"MessageBoxA", "DeleteFileA", "RemoveDirectoryA"});
    std::vector<std::string> expected = {"MessageBoxA(Error)"};
    for (int i = 0; i < kPayloadFileCount; ++i) {
        expected.push_back(std::string("DeleteFileA(") + g_workDir + "\\" + kPayloadFiles[i].name +
                           ")");
    }
    expected.push_back(std::string("RemoveDirectoryA(") + g_workDir + ")");
    EXPECT_EQ(expected, after) << row.name << ": expected" << Lines(expected) << "\ngot"
                               << Lines(after);
    if (row.workDirLength == 0) {
        EXPECT_FALSE(HostFileExists(kTestWorkDir))
            << row.name << ": expected the work directory removed, got it on disk";
    }
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailedStartCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedStartTest,
    ::testing::Values(FailedStartCase{"ProcessCreationFails", 0, true, true},
                      // 497 characters, "\setup.exe -SMS" and the terminator: 513 bytes.
                      FailedStartCase{"CommandLineWouldNotFit", 497, false, false}),
    [](const ::testing::TestParamInfo<FailedStartCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(LaunchInstallerTest, LongestWorkDirectoryWhoseCommandLineFitsStillStarts) {
    // 496 characters, "\setup.exe -SMS" (15) and the terminator fill the 512 bytes exactly.
    std::string longDir = "C:\\" + std::string(493, 'w');
    snprintf(g_workDir, kPathBufferSize, "%s", longDir.c_str());
    int started = LaunchInstaller();
    EXPECT_EQ(1, started) << "expected 1, got " << started;
    ASSERT_EQ(1u, g_fake.processStarts.size());
    EXPECT_EQ(511u, g_fake.processStarts[0].commandLine.size())
        << "expected the whole 511-character command line, got "
        << g_fake.processStarts[0].commandLine.size();
}

}  // namespace
