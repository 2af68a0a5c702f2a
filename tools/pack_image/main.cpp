// pack_image: builds a package image from a program image and a folder of package files, checks
// existing package images and unpacks them. Exit codes: 0 done, 1 refused or failed
// verification or output lost, 2 usage.
#include "io/standard_output.h"
#include "pack_image/command_line.h"

int main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    return FinishStandardOutput(RunCommandLine(argc, argv));
}
