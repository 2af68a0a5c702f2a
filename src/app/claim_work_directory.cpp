#include "app/claim_work_directory.h"

#include "payload/payload_table.h"
#include "platform/win32.h"

namespace {

// Both names say what the mutex guards. The global one reaches every session of the machine,
// which all share the work directory; the plain one is the session's own, for systems that
// refuse the global name.
const char* const kLockNames[] = {"Global\\" PAYLOAD_WORK_DIR_NAME " work directory",
                                  PAYLOAD_WORK_DIR_NAME " work directory"};

}  // namespace

int ClaimWorkDirectory() {
    for (const char* name : kLockNames) {
        // The handle is never closed: the lock lasts as long as the process.
        HANDLE lock = CreateMutexA(NULL, FALSE, name);
        if (lock == NULL) continue;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return 1;
        (void)CloseHandle(lock);
        return 0;
    }
    return 1;
}
