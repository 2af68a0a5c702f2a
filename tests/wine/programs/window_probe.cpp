// Watches the desktop while the launcher runs and writes what it sees to probe_report.txt in
// its current directory, for the host harness: the preparation dialog and its controls, every
// message box with its caption, text, icon and buttons (each one then dismissed with OK, as a
// user would), and every main window of a launcher.
//
// Whether a window was ever on the screen is not the probe's to say: the preparation dialog is up
// for a few hundredths of a second, and a look at the desktop every few milliseconds misses it on
// a busy machine. Nor can a SetWinEventHook tell it: Wine 8 sends another process's hook the
// creation and focus events of a window but never EVENT_OBJECT_SHOW or EVENT_OBJECT_HIDE, and
// queues them without holding the sender, so the dialog may be gone when the hook reads it. The
// harness reads it from the X server's map events instead, which the server queues for it, on
// the bare display and in Wine's virtual desktop alike (there the programs' windows are children
// of the desktop's X window). The probe reports the X window of each window it reads
// ("...x11_window=0x..."), so the harness can tell which map event is whose. The X server hands
// a window's number to another window once its owner has gone, so each report comes with a
// marker: the X window of a window the probe makes and destroys at once, which the server's
// events place in their order; the reported window is the one of that number alive then.
//
// The preparation dialog is only hidden when the launcher ends it and stays until the launcher
// exits, so the probe reads it at leisure.
//
// window_probe.exe [watch | close-main] [prep-shot]
//   close-main: once the installer holds its lock file, send the main window the close command.
//   prep-shot: when the preparation dialog is first found on screen, save the whole screen as
//   prep_shot.bmp (for the demo's picture of the dialog).
// The probe ends when a file named probe_stop appears in its current directory, or after
// kMaxRunMs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/win32.h"
#include "report_file.h"
#include "support/expected/expected_layout.h"
#include "window_reading.h"

namespace {

const char kReportPath[] = "probe_report.txt";
const char kStopPath[] = "probe_stop";
const char kPrepShotPath[] = "prep_shot.bmp";
const UINT kPrepAnswerMs = 2000;
// The launcher answers between its inflation's pieces; on a loaded machine that takes seconds.
const UINT kCreatedAnswerMs = 15000;
// The property in which Wine's X11 driver keeps a window's X window.
const char kX11WindowProperty[] = "__wine_x11_whole_window";
const DWORD kMaxRunMs = 180000;
const DWORD kPollMs = 10;
const DWORD kBoxSettleMs = 150;  // lets a new box finish its set-up before it is read
const int kMaxBoxes = 16;
const int kMaxMainWindows = 8;

struct ProbeState {
    int closeMainWindow;
    int takePrepShot;
    int closePosted;
    HWND mainWindows[kMaxMainWindows];  // every launcher's, each counted once
    int mainWindowCount;
    int prepDialogReported;
    HWND boxes[kMaxBoxes];
    int boxCount;
};

// Writes one line per child control of `window`: class, identifier, style, whether it is shown,
// text and, for icon statics, whether an icon is shown. `prefix` names the window in the report.
// A control counts as shown when it is on the screen, or when `window` has been taken off the
// screen while it was read and the control itself was not hidden: on a busy machine the probe
// may lose the processor between seeing the window and reading its controls.
void ReportControls(HWND window, const char* prefix) {
    int index = 0;
    for (HWND child = GetWindow(window, GW_CHILD); child != NULL;
         child = GetWindow(child, GW_HWNDNEXT), ++index) {
        char className[64], text[1100], escaped[2300];
        WindowClassName(child, className, sizeof className);
        GetWindowTextA(child, text, sizeof text);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        int id = static_cast<short>(GetDlgCtrlID(child));
        // Read before the icon query: the launcher may answer that only once it has taken the
        // dialog off the screen.
        bool controlShown =
            IsWindowVisible(child) || (!IsWindowVisible(window) && (style & WS_VISIBLE) != 0);
        int visible = controlShown ? 1 : 0;
        const char* icon = "";
        if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            int shown = StaticShowsIcon(child);
            icon = shown == 1 ? " icon=shown" : shown == 0 ? " icon=none" : " icon=unknown";
            text[0] = '\0';  // an icon static's text names its resource, not anything shown
        }
        AppendReportLine(kReportPath,
                         "%s.control.%d=class=%s id=%d style=0x%08lX visible=%d%s text=%s", prefix,
                         index, className, id, static_cast<unsigned long>(style), visible, icon,
                         EscapeForReport(text, escaped, sizeof escaped));
    }
}

// Reads a message box: caption, the text of its text static, whether its icon control shows
// an icon, and its visible buttons; then presses OK.
void ReportAndDismissBox(HWND box, int number) {
    Sleep(kBoxSettleMs);
    char prefix[32], caption[1100], escaped[2300];
    snprintf(prefix, sizeof prefix, "box.%d", number);
    GetWindowTextA(box, caption, sizeof caption);
    AppendReportLine(kReportPath, "%s.caption=%s", prefix,
                     EscapeForReport(caption, escaped, sizeof escaped));
    char text[1100] = "";
    int iconShown = 0;
    char buttons[256] = "";
    for (HWND child = GetWindow(box, GW_CHILD); child != NULL;
         child = GetWindow(child, GW_HWNDNEXT)) {
        char className[64], childText[1100];
        WindowClassName(child, className, sizeof className);
        GetWindowTextA(child, childText, sizeof childText);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        int id = static_cast<short>(GetDlgCtrlID(child));
        if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            iconShown |= StaticShowsIcon(child) == 1;
        } else if (lstrcmpiA(className, "Static") == 0 && id == -1) {
            lstrcpynA(text, childText, sizeof text);
        } else if (lstrcmpiA(className, "Button") == 0 && IsWindowVisible(child)) {
            char entry[80];
            snprintf(entry, sizeof entry, "%s%s#%d", buttons[0] ? "," : "", childText, id);
            if (strlen(buttons) + strlen(entry) < sizeof buttons) strcat(buttons, entry);
        }
    }
    AppendReportLine(kReportPath, "%s.text=%s", prefix,
                     EscapeForReport(text, escaped, sizeof escaped));
    AppendReportLine(kReportPath, "%s.icon=%s", prefix, iconShown ? "shown" : "none");
    AppendReportLine(kReportPath, "%s.buttons=%s", prefix, buttons);
    HWND prepDialog = FindPreparationDialog();
    AppendReportLine(kReportPath, "%s.prep_dialog=%s", prefix,
                     prepDialog == NULL            ? "absent"
                     : IsWindowVisible(prepDialog) ? "visible"
                                                   : "hidden");
    ReportControls(box, prefix);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    AppendReportLine(kReportPath, "%s.pressed=OK", prefix);
}

// The X window of `window` as Wine's X11 driver keeps it; 0 when it has none.
unsigned long X11WindowOf(HWND window) {
    return static_cast<unsigned long>(
        reinterpret_cast<ULONG_PTR>(GetPropA(window, kX11WindowProperty)));
}

// Reports the X window of `window` under "`key`.x11_window", and under "`key`.x11_marker" the X
// window of a marker window made and destroyed after the reported one existed.
void ReportX11Window(const char* key, HWND window) {
    unsigned long x11Window = X11WindowOf(window);
    HWND marker = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 1, 1, NULL, NULL,
                                  GetModuleHandleA(NULL), NULL);
    unsigned long x11Marker = marker != NULL ? X11WindowOf(marker) : 0;
    if (marker != NULL) DestroyWindow(marker);
    AppendReportLine(kReportPath, "%s.x11_window=0x%lx", key, x11Window);
    AppendReportLine(kReportPath, "%s.x11_marker=0x%lx", key, x11Marker);
}

// Counts every launcher's main window not seen before and reports its X window, once the
// launcher has made it (answered a message).
void NoteMainWindows(ProbeState* state) {
    for (HWND window = FindWindowExA(NULL, NULL, kExpectedMainWindowClass, NULL); window != NULL;
         window = FindWindowExA(NULL, window, kExpectedMainWindowClass, NULL)) {
        int seen = 0;
        for (int i = 0; i < state->mainWindowCount; ++i) seen |= state->mainWindows[i] == window;
        if (!seen && state->mainWindowCount < kMaxMainWindows) {
            if (state->mainWindowCount == 0) {
                char title[64];
                GetWindowTextA(window, title, sizeof title);
                AppendReportLine(kReportPath, "main_window.seen=%s", title);
            }
            state->mainWindows[state->mainWindowCount++] = window;
            DWORD_PTR answer = 0;
            (void)SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, kCreatedAnswerMs,
                                      &answer);
            ReportX11Window("main_window", window);
        }
    }
}

// Returns 1 when another process holds the work directory's lock file open without sharing.
int LockFileIsHeld() {
    char lockPath[MAX_PATH + 32];
    UINT length = GetWindowsDirectoryA(lockPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    if (lockPath[length - 1] != '\\') lstrcatA(lockPath, "\\");
    lstrcatA(lockPath, kExpectedWorkDirName);
    lstrcatA(lockPath, "\\");
    lstrcatA(lockPath, kExpectedLockFileName);
    HANDLE file = CreateFileA(lockPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Saves the whole screen as an uncompressed 24-bit BMP file at `path`. Returns 1 when it was
// written.
int SaveScreen(const char* path) {
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    int stride = (width * 3 + 3) & ~3;  // BMP rows are padded to four bytes
    DWORD pixelBytes = static_cast<DWORD>(stride) * height;
    unsigned char* pixels = static_cast<unsigned char*>(malloc(pixelBytes));
    if (pixels == NULL) return 0;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BOOL copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    BITMAPINFOHEADER info;
    memset(&info, 0, sizeof info);
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // bottom-up rows, as BMP files hold them
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    int rows = copied ? GetDIBits(memory, bitmap, 0, height, pixels,
                                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)
                      : 0;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    int written = 0;
    FILE* file = rows == height ? fopen(path, "wb") : NULL;
    if (file != NULL) {
        BITMAPFILEHEADER header;
        memset(&header, 0, sizeof header);
        header.bfType = 0x4D42;  // "BM"
        header.bfOffBits = sizeof header + sizeof info;
        header.bfSize = header.bfOffBits + pixelBytes;
        written = fwrite(&header, sizeof header, 1, file) == 1 &&
                  fwrite(&info, sizeof info, 1, file) == 1 &&
                  fwrite(pixels, 1, pixelBytes, file) == pixelBytes;
        written = fclose(file) == 0 && written;
    }
    free(pixels);
    return written;
}

// Reads the preparation dialog, the first time it is found: its caption, style, controls and X
// window.
void NotePreparationDialog(ProbeState* state) {
    HWND prepDialog = FindPreparationDialog();
    if (prepDialog != NULL && !state->prepDialogReported) {
        state->prepDialogReported = 1;
        DWORD_PTR answer = 0;
        if (state->takePrepShot) {
            // For the picture only: the dialog comes on the screen right after its controls
            // exist and stays for a few hundredths of a second, so the probe looks every
            // millisecond until it is there. Wine puts the painting on the screen once a drain of
            // the launcher's messages finds the queue empty: a second answered message means that
            // the drain that painted the dialog has ended.
            for (DWORD waited = 0; !IsWindowVisible(prepDialog) && waited < kPrepAnswerMs;
                 ++waited) {
                Sleep(1);
            }
            if (IsWindowVisible(prepDialog)) {
                for (int asked = 0; asked < 2; ++asked) {
                    (void)SendMessageTimeoutA(prepDialog, WM_NULL, 0, 0, SMTO_NORMAL, kPrepAnswerMs,
                                              &answer);
                }
                int saved = SaveScreen(kPrepShotPath);
                AppendReportLine(kReportPath, "prep.shot=%s",
                                 !saved                        ? "failed"
                                 : IsWindowVisible(prepDialog) ? "taken"
                                                               : "taken as it went");
            }
        }
        // The dialog is found as soon as its controls exist; the launcher answers a message only
        // once it has set their texts and shown it, when it drains its messages.
        (void)SendMessageTimeoutA(prepDialog, WM_NULL, 0, 0, SMTO_NORMAL, kCreatedAnswerMs,
                                  &answer);
        char caption[256], escaped[600];
        GetWindowTextA(prepDialog, caption, sizeof caption);
        AppendReportLine(kReportPath, "prep.caption=%s",
                         EscapeForReport(caption, escaped, sizeof escaped));
        AppendReportLine(kReportPath, "prep.style=0x%08lX",
                         static_cast<unsigned long>(GetWindowLongA(prepDialog, GWL_STYLE)));
        ReportControls(prepDialog, "prep");
        ReportX11Window("prep", prepDialog);
    }
}

// Reads and dismisses every message box of another process not seen before. The launcher may
// end as soon as its box is answered, so the preparation dialog and the main windows are read
// first, should the look that found the box have come too early for them.
void CheckMessageBoxes(ProbeState* state) {
    for (HWND window = NextTopLevelDialog(NULL); window != NULL;
         window = NextTopLevelDialog(window)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() || !IsWindowVisible(window) || !IsMessageBox(window)) {
            continue;
        }
        int seen = 0;
        for (int i = 0; i < state->boxCount; ++i) seen |= state->boxes[i] == window;
        if (seen || state->boxCount == kMaxBoxes) continue;
        state->boxes[state->boxCount++] = window;
        NotePreparationDialog(state);
        NoteMainWindows(state);
        ReportAndDismissBox(window, state->boxCount);
    }
}

// One look at the desktop, every few milliseconds: the windows it looks for stay at least until
// the launcher exits or the box is answered.
void Poll(ProbeState* state) {
    NotePreparationDialog(state);
    NoteMainWindows(state);
    CheckMessageBoxes(state);

    HWND mainWindow = FindWindowA(kExpectedMainWindowClass, NULL);
    if (state->closeMainWindow && !state->closePosted && mainWindow != NULL && LockFileIsHeld()) {
        state->closePosted = 1;
        PostMessageA(mainWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
        AppendReportLine(kReportPath, "close.posted=1");
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    ProbeState state;
    memset(&state, 0, sizeof state);
    state.closeMainWindow = strstr(commandLine, "close-main") != NULL;
    state.takePrepShot = strstr(commandLine, "prep-shot") != NULL;
    DeleteFileA(kReportPath);
    AppendReportLine(kReportPath, "probe.ready=1");
    DWORD start = GetTickCount();
    // Ends when the harness asks for it, or after the longest run a test may take.
    while (GetFileAttributesA(kStopPath) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - start < kMaxRunMs) {
        Poll(&state);
        Sleep(kPollMs);
    }
    AppendReportLine(kReportPath, "main_windows.count=%d", state.mainWindowCount);
    AppendReportLine(kReportPath, "boxes.count=%d", state.boxCount);
    AppendReportLine(kReportPath, "probe.end=1");
    return 0;
}
