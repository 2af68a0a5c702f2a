#include "app/dll_search.h"

#include "platform/win32.h"

namespace {

// Has to match the system function's signature, WINAPI included, since the compiler cannot check a
// call through a cast pointer.
typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD directoryFlags);

}  // namespace

void RestrictDllSearch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == NULL) return;
    FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (found == NULL) return;  // an older system: its search order stays
    SetDefaultDllDirectoriesFunction setDefaultDllDirectories =
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(found));
    (void)setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
