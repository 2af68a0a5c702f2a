/*
 * Gives the state shared by WinMain and the window procedures its starting values.
 */
#include "app_globals.h"

HINSTANCE g_hInstance = NULL;
HWND g_hPrepDialog = NULL;
bool g_mainWindowDestroyed = false;
