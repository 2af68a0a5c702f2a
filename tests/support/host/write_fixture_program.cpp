// write_fixture_program OUT: writes the minimal PE32 i386 program image of the tool tests, for
// the script tests that need a program image without a Win32 build.
#include <stdio.h>

#include "support/host/host_files.h"
#include "support/host/pe_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: write_fixture_program OUT\n");
        return 2;
    }
    WriteFileBytes(argv[1], BuildFixtureImage(CarryingBuiltInTable()));
    return 0;
}
