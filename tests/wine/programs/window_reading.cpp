#include "window_reading.h"

namespace {

const int kPrepTextControlId = 1000;

}  // namespace

char* WindowClassName(HWND window, char* out, int outSize) {
    if (GetClassNameA(window, out, outSize) == 0) out[0] = '\0';
    return out;
}

HWND NextTopLevelDialog(HWND after) {
    return FindWindowExA(NULL, after, MAKEINTATOM(32770), NULL);
}

HWND FindPreparationDialog() {
    for (HWND dialog = NextTopLevelDialog(NULL); dialog != NULL;
         dialog = NextTopLevelDialog(dialog)) {
        if (GetDlgItem(dialog, kPrepTextControlId) != NULL) return dialog;
    }
    return NULL;
}

int IsMessageBox(HWND window) {
    if (GetDlgItem(window, kPrepTextControlId) != NULL) return 0;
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
