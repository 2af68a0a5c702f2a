// Shared fixture of the launcher's host tests: a fresh fake system and fresh program globals for
// every test, package files and package images on the fake disk, and views of the call record.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/fake_win32.h"

// The work directory the extraction forms from the fake's Windows directory.
extern const char kTestWorkDir[];

// Resets the fake and the program's globals before each test; removes the fake disk after.
class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// The bytes of package file `row`: deterministic, and different for every row.
std::string PackageFileContent(int row);

// Writes all package files, complete, into kTestWorkDir.
void WritePackageFiles();

// Writes the package image at the fake's module path: a program image padded to the payload
// offset, then one zlib stream of every package file in table order.
void WritePackageImage();

// A window known to the fake, of class "MyWin" with MainWndProc, as the main window would be.
HWND AddMainWindow();

// The path of a package file in kTestWorkDir.
std::string WorkFile(const std::string& name);

// The call record reduced to the lines that start with one of `prefixes`, in order.
std::vector<std::string> CallsStartingWith(const std::vector<std::string>& prefixes);

// The whole record after position `from`.
std::vector<std::string> CallsFrom(size_t from);

// One line per entry, for readable failure messages.
std::string Lines(const std::vector<std::string>& lines);
