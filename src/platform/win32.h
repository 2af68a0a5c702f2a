// The one door to the Windows API. Win32 builds take the real headers; host builds take the
// project's stand-in, whose calls are implemented by the test support code.
#pragma once

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include "win32_standin.h"
#endif
