// A DLL to plant beside a package image under the name of a system DLL. Loaded into a process,
// it leaves planted_dll_loaded.txt in the current directory, so a test can tell that the
// process picked it up instead of the system's copy.
#include <stdio.h>

#include "platform/win32.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        FILE* marker = fopen("planted_dll_loaded.txt", "ab");
        if (marker != NULL) {
            char module[MAX_PATH] = "";
            GetModuleFileNameA(NULL, module, sizeof module);
            fprintf(marker, "loaded into %s\n", module);
            fclose(marker);
        }
    }
    return TRUE;
}
