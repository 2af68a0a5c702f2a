/*
 * Plays the window system with plain lists in g_fake: a window is an allocated FakeWindow whose
 * address serves as its handle, and messages wait in one queue. RegisterClassA has to come before
 * CreateWindowExA, which takes the window procedure from the class. A message loop draws from the
 * queue through PeekMessageA or GetMessageA and hands each message to DispatchMessageA, which
 * calls the procedure. When the queue is empty, GetMessageA makes up timer ticks and moves the
 * fake clock, so no test has to wait in real time.
 */
#include <string.h>

#include "fake_win32.h"

namespace {

// Makes a record text of a Win32 string argument. Values below 0x10000 are numbers in pointer form
// and must not be read as memory: 101 gives "#101".
std::string Text(const char* text) {
    if (text == nullptr) return "NULL";
    if (reinterpret_cast<uintptr_t>(text) < 0x10000) {  // an atom or resource number
        return "#" + std::to_string(reinterpret_cast<uintptr_t>(text));
    }
    return text;
}

// Compares addresses without reading through the handle, so an unknown or stale value gives null.
// Destroyed windows stay in the list until the fake is reset or cleaned up and are still found;
// callers check the flag where it matters.
FakeWindow* Window(HWND window) {
    for (FakeWindow* known : g_fake.windows) {
        if (reinterpret_cast<HWND>(known) == window) return known;
    }
    return nullptr;
}

HWND Handle(FakeWindow* window) {
    return reinterpret_cast<HWND>(window);
}

const int kTickLimit = 100000;  // ticks a fake message loop delivers before it gives up

}  // namespace

// The window and the filter are recorded but not applied. Without PM_REMOVE the message stays at
// the front, and the next call sees it again.
BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    FakeRecord("PeekMessageA(" + std::string(window == NULL ? "NULL" : "window") + ", " +
               std::to_string(filterMin) + ", " + std::to_string(filterMax) + ", " +
               (remove == PM_REMOVE ? "PM_REMOVE" : std::to_string(remove)) + ")");
    // Runs before the queue is looked at, so a message the hook posts can be returned by this very
    // call.
    if (g_fake.onPeek) g_fake.onPeek();
    if (FakeShouldFail("PeekMessageA") || g_fake.queue.empty()) return FALSE;
    *msg = g_fake.queue.front();
    if (remove & PM_REMOVE) g_fake.queue.erase(g_fake.queue.begin());
    return TRUE;
}

// Posted messages go before timer ticks. This call does not ask the failure plan.
BOOL WINAPI GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    FakeRecord("GetMessageA(" + std::string(window == NULL ? "NULL" : "window") + ", " +
               std::to_string(filterMin) + ", " + std::to_string(filterMax) + ")");
    memset(msg, 0, sizeof *msg);
    if (g_fake.queue.empty()) {
        // Nothing posted: a live timer delivers its next tick; without one the real call would
        // wait for ever, which the record shows and the quit code 0xDEAD marks.
        const FakeTimer* timer = g_fake.timers.empty() ? nullptr : &g_fake.timers.back();
        // The tick limit counts all ticks since FakeReset, not those of one loop, and ends a loop
        // whose exit condition does not come true.
        if (timer == nullptr || g_fake.timerTicks >= kTickLimit ||
            Window(timer->window)->destroyed) {
            FakeRecord("GetMessageA would wait for ever");
            msg->message = WM_QUIT;
            msg->wParam = 0xDEAD;
            return FALSE;
        }
        FakeRecord("WM_TIMER " + std::to_string(timer->id));
        ++g_fake.timerTicks;
        // Time passes by the timer's length: with a clock at 1000 and an elapse of 500, the
        // handler of this tick reads 1500.
        g_fake.tickCount += timer->elapse;
        msg->hwnd = timer->window;
        msg->message = WM_TIMER;
        msg->wParam = timer->id;
        return TRUE;
    }
    *msg = g_fake.queue.front();
    g_fake.queue.erase(g_fake.queue.begin());
    // The quit message is filled in before FALSE is returned, so the loop can take the exit code
    // from wParam.
    return msg->message != WM_QUIT;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
    FakeRecord("TranslateMessage(" + std::to_string(msg->message) + ")");
    return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    FakeRecord("DispatchMessageA(" + std::to_string(msg->message) + ")");
    // Kept before the target is looked up, so messages for no window or a destroyed one show here
    // too.
    g_fake.dispatched.push_back(*msg);
    FakeWindow* target = Window(msg->hwnd);
    if (target == nullptr || target->destroyed) return 0;
    if (target->windowProc != nullptr) {
        return target->windowProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    }
    if (target->dialogProc != nullptr) {
        target->dialogProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    }
    return 0;
}

// The box is kept and the hook runs even when the call is then made to fail and answers 0.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    FakeRecord("MessageBoxA(" + Text(caption) + ")");
    FakeMessageBox box = {owner, Text(text), Text(caption), style};
    g_fake.boxes.push_back(box);
    if (g_fake.onMessageBox) g_fake.onMessageBox(box);
    if (FakeShouldFail("MessageBoxA")) return 0;
    return IDOK;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass) {
    FakeRecord("RegisterClassA(" + Text(windowClass->lpszClassName) + ")");
    if (FakeShouldFail("RegisterClassA")) return 0;
    // Copies the structure but not the name it points to, which must stay valid because
    // CreateWindowExA compares it later.
    g_fake.classes.push_back(*windowClass);
    return 0xC001;
}

HICON WINAPI LoadIconA(HINSTANCE, LPCSTR name) {
    FakeRecord("LoadIconA(" + Text(name) + ")");
    if (FakeShouldFail("LoadIconA")) return NULL;
    static int icon;
    return reinterpret_cast<HICON>(&icon);
}

HGDIOBJ WINAPI GetStockObject(int object) {
    FakeRecord("GetStockObject(" +
               (object == BLACK_BRUSH ? std::string("BLACK_BRUSH") : std::to_string(object)) + ")");
    static int objects[8];
    // The mask keeps the index inside the array, so objects 0 and 8 share an address.
    return reinterpret_cast<HGDIOBJ>(&objects[object & 7]);
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
    char styles[40];
    snprintf(styles, sizeof styles, "0x%X, 0x%08X", static_cast<unsigned>(exStyle),
             static_cast<unsigned>(style));
    FakeRecord("CreateWindowExA(" + std::string(styles) + ", " + Text(className) + ", " +
               Text(title) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
               std::to_string(width) + ", " + std::to_string(height) + ", " +
               (parent == NULL ? "NULL" : "parent") + ", " + (menu == NULL ? "NULL" : "menu") +
               ", " + (instance == NULL ? "NULL" : "instance") + ", " +
               (param == NULL ? "NULL" : "param") + ")");
    if (FakeShouldFail("CreateWindowExA")) return NULL;
    WNDPROC proc = nullptr;
    // Classes are matched by name; when a name was registered twice, the later one wins.
    for (const WNDCLASSA& known : g_fake.classes) {
        if (Text(known.lpszClassName) == Text(className)) proc = known.lpfnWndProc;
    }
    if (proc == nullptr) return NULL;
    FakeWindow* window = new FakeWindow{Text(className), Text(title), style, parent,  proc,
                                        nullptr,         false,       false, instance};
    // Listed before WM_CREATE is sent, so that calls the procedure makes with its new handle find
    // the window.
    g_fake.windows.push_back(window);
    // A procedure that answers -1 makes the creation fail, and the window is gone again.
    if (proc(Handle(window), WM_CREATE, 0, 0) == -1) {
        window->destroyed = true;
        return NULL;
    }
    return Handle(window);
}

BOOL WINAPI UpdateWindow(HWND window) {
    FakeRecord(std::string("UpdateWindow(") + (window == NULL ? "NULL" : "window") + ")");
    return window != NULL;
}

// Closing runs through here: WM_CLOSE destroys the window, which sends WM_DESTROY back to the
// procedure before this call returns. WM_SYSCOMMAND is not turned into WM_CLOSE.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM) {
    FakeRecord("DefWindowProcA(" + std::to_string(message) + ", " + std::to_string(wParam) + ")");
    if (message == WM_CLOSE) DestroyWindow(window);
    return 0x0DEF;  // a result of its own, so that a test sees it passed through
}

BOOL WINAPI DestroyWindow(HWND window) {
    FakeRecord("DestroyWindow");
    FakeWindow* target = Window(window);
    if (target == nullptr || target->destroyed) return FALSE;
    // Set before the procedure runs, so a DestroyWindow made while it handles WM_DESTROY returns
    // FALSE instead of recursing.
    target->destroyed = true;
    if (target->windowProc != nullptr) target->windowProc(window, WM_DESTROY, 0, 0);
    return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
    FakeRecord("PostQuitMessage(" + std::to_string(exitCode) + ")");
    g_fake.quitCodes.push_back(exitCode);
    MSG quit = {};
    quit.message = WM_QUIT;
    quit.wParam = static_cast<WPARAM>(exitCode);
    // Joins the end of the queue, so messages posted earlier are still delivered first.
    g_fake.queue.push_back(quit);
}

HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM initParam) {
    FakeRecord("CreateDialogParamA(" + Text(templateName) + ", " +
               (owner == NULL ? "NULL" : "owner") + ", " + std::to_string(initParam) + ")");
    if (FakeShouldFail("CreateDialogParamA")) return NULL;
    FakeWindow* dialog = new FakeWindow{"#32770",   "",    WS_VISIBLE, owner,   nullptr,
                                        dialogProc, false, false,      instance};
    g_fake.windows.push_back(dialog);
    // The dialog is already listed, so the procedure can set its item texts. Its answer is not
    // used.
    dialogProc(Handle(dialog), WM_INITDIALOG, 0, initParam);
    return Handle(dialog);
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int controlId, LPCSTR text) {
    FakeRecord("SetDlgItemTextA(" + std::string(Window(dialog) ? "dialog" : "unknown") + ", " +
               std::to_string(controlId) + ", " + Text(text) + ")");
    return Window(dialog) != nullptr;
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
    FakeRecord("EndDialog(" + std::string(Window(dialog) ? "dialog" : "unknown") + ", " +
               std::to_string(result) + ")");
    FakeWindow* target = Window(dialog);
    if (target == nullptr) return FALSE;
    // Only marks the dialog: it is not destroyed, and DispatchMessageA goes on calling its
    // procedure.
    target->dialogEnded = true;
    return TRUE;
}

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR timerId, UINT elapse, TIMERPROC timerProc) {
    FakeRecord("SetTimer(" + std::string(Window(window) ? "window" : "unknown") + ", " +
               std::to_string(timerId) + ", " + std::to_string(elapse) + ", " +
               (timerProc == nullptr ? "NULL" : "proc") + ")");
    if (FakeShouldFail("SetTimer")) return 0;
    // Setting the same id again adds a second entry; GetMessageA ticks the newest one.
    g_fake.timers.push_back(FakeTimer{window, timerId, elapse, timerProc});
    return timerId;
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR title) {
    FakeRecord("FindWindowA(" + Text(className) + ", " + Text(title) + ")");
    if (FakeShouldFail("FindWindowA") || !g_fake.onFindWindow) return NULL;
    // The title goes on unconverted, so the hook can tell a null title from the text "NULL".
    return g_fake.onFindWindow(Text(className), title);
}
