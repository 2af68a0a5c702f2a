// The fixture of the command-line tests: pack_image started as a user starts it, in a folder of
// its own, with what it said and its exit code collected.
//
// PACK_IMAGE_UNDER_TEST in the environment runs these tests against another build of the tool.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/host/host_files.h"

struct ToolRun {
    int exitCode;  // -1 when a signal ended it
    std::string out;
    std::string err;
    long peakKib;    // its peak resident memory, when measured
    double seconds;  // its wall time, when measured
};

// The pack_image under test.
const char* Tool();

std::string ReadText(const std::string& path);

// Starts pack_image with `args` in the folder `cwd`, its output going to files there; through
// run_measured when `measured`, which then writes its figures to "stats.txt".
pid_t StartTool(const std::string& cwd, const std::vector<std::string>& args,
                bool measured = false);

// Waits for a child started by StartTool and collects what it said, and its figures when it was
// measured.
ToolRun FinishTool(pid_t child, const std::string& cwd);

ToolRun RunTool(const std::string& cwd, const std::vector<std::string>& args);

// Splits a shell-like word list on blanks (the tests' arguments have no quoting).
std::vector<std::string> Words(const std::string& text);

// Runs `prepare` (a shell command) in `folder`. Returns false when it failed, as mknod does
// without root.
bool Prepare(const std::string& folder, const std::string& prepare);

// Runs pack_image with `args` in `cwd` with its standard output on `stdoutPath` (opened for
// writing), or closed when it is empty; returns the exit code and standard error.
ToolRun RunWithStandardOutput(const std::string& cwd, const std::vector<std::string>& args,
                              const std::string& stdoutPath);

// A fresh folder with a program image "program.exe", a package folder "pkg" and a folder "out".
class UserFiles : public testing::Test {
  protected:
    void SetUp() override;

    ToolRun Run(const std::string& args);

    // Packs into out/image.exe and returns its bytes.
    std::vector<uint8_t> PackGood();

    TempFolder m_temp;
};
