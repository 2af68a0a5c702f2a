#include "payload/pump_messages.h"

#include "platform/win32.h"

void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {  // ends when the queue is empty
        (void)TranslateMessage(&msg);
        (void)DispatchMessageA(&msg);
    }
}
