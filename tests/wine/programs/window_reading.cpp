#include "window_reading.h"

namespace {

const int kPrepTextControlId = 1000;

// Returns 1 when `window` has the class of dialog boxes, the atom 32770 ("#32770").
int IsDialogClass(HWND window) {
    char className[64];
    WindowClassName(window, className, sizeof className);
    return lstrcmpA(className, "#32770") == 0;
}

BOOL CALLBACK CollectPreparationDialog(HWND window, LPARAM found) {
    if (IsDialogClass(window) && GetDlgItem(window, kPrepTextControlId) != NULL) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;  // stops the enumeration
    }
    return TRUE;
}

}  // namespace

char* WindowClassName(HWND window, char* out, int outSize) {
    if (GetClassNameA(window, out, outSize) == 0) out[0] = '\0';
    return out;
}

HWND FindPreparationDialog() {
    HWND found = NULL;
    EnumWindows(CollectPreparationDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

int IsMessageBox(HWND window) {
    if (!IsDialogClass(window) || GetDlgItem(window, kPrepTextControlId) != NULL) return 0;
    HWND ok = GetDlgItem(window, IDOK);
    return ok != NULL && IsWindowVisible(ok);
}

int StaticShowsIcon(HWND control) {
    // The launcher answers only between its inflation's pieces and after its split, which
    // drains nothing and takes seconds on a loaded machine: wait for it rather than guess.
    const UINT kAnswerTimeoutMs = 15000;
    DWORD_PTR icon = 0;
    if (!SendMessageTimeoutA(control, STM_GETICON, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &icon)) {
        return -1;
    }
    return icon != 0;
}
