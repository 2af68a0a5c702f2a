// Starting the installer: how the process is created, suspended until it is in its job, the
// process and job handles kept for the watcher and the thread's closed at once, a job that cannot
// be had, and each start that fails with its box and exit code.
#include "handoff/launch_installer.h"

#include "payload/payload_table.h"
#include "payload/work_dir.h"
#include "support/expected/expected_texts.h"
#include "support/host/case_names.h"
#include "support/win32_fake/program_fixture.h"

namespace {

class LaunchInstallerTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        snprintf(g_workDir, kPathBufferSize, "%s", kTestWorkDir);
        WritePackageFiles();
    }
};

const char kMakeJob[] = "CreateJobObjectA(NULL, NULL)";
// A process of the job may ask to start a program outside it.
const char kAllowBreakaway[] =
    "SetInformationJobObject(job, JobObjectBasicLimitInformation, JOB_OBJECT_LIMIT_BREAKAWAY_OK)";
const char kJoinJob[] = "AssignProcessToJobObject(job, process)";
const char kResume[] = "ResumeThread(thread)";

TEST_F(LaunchInstallerTest, StartsLowerCaseSetupDetachedWithNothingInherited) {
    EXPECT_EQ(kExpectedExitSuccess, Code(LaunchInstaller()));

    // The launcher's environment and current directory, no handle inherited, detached and
    // suspended until it is in its job, then resumed; the thread's handle is closed at once,
    // the process's and the job's kept for the watcher.
    std::vector<std::string> expected = {
        InstallerStartCall(), kMakeJob, kAllowBreakaway, kJoinJob, kResume, "CloseHandle(thread)"};
    EXPECT_EQ(expected, g_fake.calls);
    EXPECT_EQ("process", FakeHandleName(g_installerProcess));
    EXPECT_EQ("job", FakeHandleName(g_installerJob));
    ASSERT_EQ(1u, g_fake.processStarts.size());
    const STARTUPINFOA& info = g_fake.processStarts[0].startupInfo;
    EXPECT_EQ(sizeof(STARTUPINFOA), info.cb);
    EXPECT_EQ(0u, info.dwFlags);  // no window, console or handle field selected
    EXPECT_TRUE(g_fake.boxes.empty());
    EXPECT_TRUE(HostFileExists(WorkFile(kPayloadFiles[0].name)));
}

// The installer runs without a job when none can be made or it cannot be put in one (a
// launcher that runs in a job itself, on Windows 7 and earlier): the watcher then has only its
// process, and the thread is resumed all the same.
struct NoJobCase {
    const char* name;
    const char* failing;
    std::vector<std::string> expectedCalls;
};

class NoJobTest : public LaunchInstallerTest, public ::testing::WithParamInterface<NoJobCase> {};

TEST_P(NoJobTest, InstallerStartsWithoutAJob) {
    const NoJobCase& row = GetParam();
    FakeFail(row.failing);

    EXPECT_EQ(kExpectedExitSuccess, Code(LaunchInstaller()));

    EXPECT_EQ(Concat({InstallerStartCall()}, row.expectedCalls), g_fake.calls);
    EXPECT_EQ("process", FakeHandleName(g_installerProcess));
    EXPECT_EQ(NULL, g_installerJob);
    EXPECT_TRUE(g_fake.boxes.empty());
}

INSTANTIATE_NAMED_CASES(NoJob, NoJobTest, NoJobCase,
                        ::testing::Values(NoJobCase{"JobCannotBeMade",
                                                    "CreateJobObjectA",
                                                    {kMakeJob, "FAULT CreateJobObjectA", kResume,
                                                     "CloseHandle(thread)"}},
                                          NoJobCase{
                                              "ProcessCannotJoinTheJob",
                                              "AssignProcessToJobObject",
                                              {kMakeJob, kAllowBreakaway, kJoinJob,
                                               "FAULT AssignProcessToJobObject", "CloseHandle(job)",
                                               kResume, "CloseHandle(thread)"}}));

// A suspended installer that cannot be resumed would never run, and would hold the watch for
// good: it is ended, and the start counts as failed.
TEST_F(LaunchInstallerTest, InstallerThatCannotBeResumedIsEndedAndReported) {
    FakeFail("ResumeThread");

    EXPECT_EQ(kExpectedExitInstallerNotStarted, Code(LaunchInstaller()));

    EXPECT_EQ(Concat({InstallerStartCall(), kMakeJob, kAllowBreakaway, kJoinJob, kResume,
                      "FAULT ResumeThread", "TerminateProcess(process, 1)", "CloseHandle(thread)",
                      "CloseHandle(process)", "CloseHandle(job)",
                      std::string("MessageBoxA(") + kExpectedErrorCaption + ")"},
                     PackageRemovalCalls()),
              g_fake.calls);
    EXPECT_EQ(NULL, g_installerProcess);
    EXPECT_EQ(NULL, g_installerJob);
    ASSERT_EQ(1u, g_fake.boxes.size());
    EXPECT_EQ(kExpectedInstallerNotStartedText, g_fake.boxes[0].text);
    EXPECT_FALSE(HostFileExists(kTestWorkDir));
}

struct FailedStartCase {
    const char* name;
    size_t workDirLength;  // 0: the usual work directory
    DWORD startError;      // why CreateProcessA fails; 0: it is not called
    const char* expectedText;
    int expectedExitCode;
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
    if (row.startError != 0) FakeFail("CreateProcessA", kEveryCall, row.startError);

    EXPECT_EQ(row.expectedExitCode, Code(LaunchInstaller()));

    EXPECT_EQ(row.startError != 0 ? 1u : 0u, g_fake.processStarts.size());
    EXPECT_EQ(NULL, g_installerProcess);
    ASSERT_EQ(1u, g_fake.boxes.size());
    const FakeMessageBox& box = g_fake.boxes[0];
    EXPECT_EQ(NULL, box.owner);
    EXPECT_EQ(row.expectedText, box.text);
    EXPECT_EQ(kExpectedErrorCaption, box.caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK), box.style);
    EXPECT_EQ(0, FakeCallsStartingWith("CloseHandle"));

    // The box comes first, then the package files in table order and the directory.
    EXPECT_EQ(Concat({std::string("MessageBoxA(") + kExpectedErrorCaption + ")"},
                     PackageRemovalCalls(g_workDir)),
              FakeCallsMatching({"MessageBoxA", "DeleteFileA", "RemoveDirectoryA"}));
    if (row.workDirLength == 0) {
        EXPECT_FALSE(HostFileExists(kTestWorkDir));
    }
}

INSTANTIATE_NAMED_CASES(
    Failures, FailedStartTest, FailedStartCase,
    ::testing::Values(
        FailedStartCase{"ProgramMissing", 0, ERROR_FILE_NOT_FOUND, kExpectedInstallerNotStartedText,
                        kExpectedExitInstallerNotStarted},
        FailedStartCase{"AccessDenied", 0, ERROR_ACCESS_DENIED, kExpectedInstallerNotStartedText,
                        kExpectedExitInstallerNotStarted},
        // ERROR_ELEVATION_REQUIRED: the installer must run as administrator.
        FailedStartCase{"ElevationRequired", 0, 740, kExpectedElevationRequiredText,
                        kExpectedExitElevationRequired},
        // 497 characters, "\setup.exe -SMS" and the terminator: 513 bytes.
        FailedStartCase{"CommandLineWouldNotFit", 497, 0, kExpectedInstallerNotStartedText,
                        kExpectedExitInstallerNotStarted}));

TEST_F(LaunchInstallerTest, LongestWorkDirectoryWhoseCommandLineFitsStillStarts) {
    // 496 characters, "\setup.exe -SMS" (15) and the terminator fill the 512 bytes exactly.
    std::string longDir = "C:\\" + std::string(493, 'w');
    snprintf(g_workDir, kPathBufferSize, "%s", longDir.c_str());
    EXPECT_EQ(kExpectedExitSuccess, Code(LaunchInstaller()));
    ASSERT_EQ(1u, g_fake.processStarts.size());
    EXPECT_EQ(511u, g_fake.processStarts[0].commandLine.size());
}

}  // namespace
