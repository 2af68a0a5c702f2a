// Starts the installer carried in the package.
#pragma once

// Starts setup.exe of the work directory with "-SMS", detached, with the launcher's environment
// and current directory, closes the handles it gets back and returns 1 without waiting for it.
// When the installer cannot be started (or its command line would not fit its buffer), tells
// the user in one box (that it needs administrator rights, when that is why), removes the package
// files and the work directory, and returns 0; the caller then ends the program.
int LaunchInstaller();
