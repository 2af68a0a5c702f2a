#include "payload/copy_bytes.h"

#include "platform/win32.h"

// The split's loop, one pass per byte of the payload. It lives in a file of its own so that the
// few values it uses stay in registers, not in the frame of the split with its path buffers:
// every byte it stores may alias anything in memory, so a value reached through a pointer or
// kept in that frame is loaded again for every byte.
uint32_t CopyBytes(FILE* spool, FILE* packageFile, uint32_t count, bool* refused) {
    uint32_t left = count;
    for (; left != 0; --left) {
        int byte = _fgetc_nolock(spool);
        if (byte == EOF) break;
        if (_fputc_nolock(byte, packageFile) == EOF) {
            *refused = true;
            break;
        }
    }
    return count - left;
}
