// Identifiers shared by the resource script and the code.
#pragma once

#define IDI_MAIN 101        // the icon group: class icon and the dialog's picture
#define IDD_PREPARING 103   // the preparation dialog's template
#define IDC_PREP_TEXT 1000  // the dialog's first text control, which shows the preparation text
