// A Win32 program that only starts and ends: the yardstick for how long Wine needs to start
// any program, beside which the launcher's time to start its installer is measured.
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return 0;
}
