#include "prep_dialog.h"

#include "app_globals.h"
#include "resource.h"

const char kPreparationText[] = "Preparing Velmora Tonalis installation.....";

INT_PTR CALLBACK PrepDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        g_hPrepDialog = dialog;
        SetDlgItemTextA(dialog, IDC_PREP_TEXT, kPreparationText);
    }
    return FALSE;
}
