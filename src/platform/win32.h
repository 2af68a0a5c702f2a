// The one door to the Windows API, and the seam that lets the launcher's sources run on the host.
//
// Win32 builds take the real headers. Host builds take win32_standin.h, which declares the few
// Win32 types, constants and calls the code uses (and the C runtime's _fileno, _filelength,
// _wfopen and its unlocked byte calls _fgetc_nolock and _fputc_nolock, which msvcrt's stdio.h
// gives as macros over the stream's buffer); the test support implements those calls as
// scriptable fakes that record every call.
// The standard C calls the code makes on files (fopen, fseek, fread, fwrite, fflush, ferror,
// fclose) and zlib's inflateInit_ need no declaration here: host test programs wrap them, and
// _wfopen, at link time (-Wl,--wrap=NAME), so the same fakes see and steer them too.
#pragma once

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include "platform/win32_standin.h"
#endif
