// Shows a message box for a moment without restricting where DLLs are searched: the control for
// the DLL planting test. A DLL planted beside this program under the name of one the system
// loads on a dialog's behalf is picked up here, which shows that the planting itself works and
// that the launcher's refusal of it is the launcher's doing.
#include "platform/win32.h"

namespace {

VOID CALLBACK CloseBox(HWND, UINT, UINT_PTR, DWORD) {
    PostQuitMessage(0);  // ends the message box's own loop, and so the box
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetTimer(NULL, 0, 1500, CloseBox);
    MessageBoxA(NULL, "Planting control", "Control", MB_OK);
    return 0;
}
