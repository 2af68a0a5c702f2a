#include "app/prep_dialog.h"

#include "app/resource.h"
#include "app/win_main.h"

const char kPreparationText[] = "Preparing Velmora Tonalis installation.....";

INT_PTR CALLBACK PrepDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        g_hPrepDialog = dialog;
        (void)SetDlgItemTextA(dialog, IDC_PREP_TEXT, kPreparationText);
    }
    return FALSE;
}
