// The fixture of the launcher's host tests: a fresh fake system and fresh program state for
// every test, the package on the fake disk, and the call sequences several tests expect.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/exit_codes.h"
#include "platform/win32.h"
#include "support/expected/expected_exit_codes.h"
#include "support/expected/expected_layout.h"
#include "support/win32_fake/fake_win32.h"

// Resets the fake, g_workDir and the watcher's state before each test; removes the fake disk
// after.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// The path of a package file in kTestWorkDir.
std::string WorkFile(const std::string& name);

// Writes all package files, complete, into kTestWorkDir.
void WritePackageFiles();

// Writes the package image of the whole table at the fake's module path.
void WritePackageImage();

// The record of the clean-up: each package file of `workDir` deleted in table order, then the
// directory removed.
std::vector<std::string> PackageRemovalCalls(const std::string& workDir = kTestWorkDir);

// The record of the installer's start from `workDir`: lower-case setup.exe with -SMS, detached,
// suspended, nothing inherited, the launcher's environment and current directory.
std::string InstallerStartCall(const std::string& workDir = kTestWorkDir);

// The record of the watcher's probe of the lock file in `workDir`: an exclusive open for
// writing of a file that must exist.
std::string LockProbeCall(const std::string& workDir = kTestWorkDir);

// The installer's program in `workDir`, as the launcher names it (lower-case setup.exe), and the
// record of the watcher's probe of it: the same exclusive open.
std::string InstallerProgramPath(const std::string& workDir = kTestWorkDir);
std::string InstallerProgramProbeCall(const std::string& workDir = kTestWorkDir);

// The system close command for `window`, as the user's close button sends it.
MSG SystemCloseMessage(HWND window);

// The number a result stands for, to compare with the expected exit codes.
inline int Code(ExitCode code) {
    return static_cast<int>(code);
}

// `first` followed by `then`.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& then);
