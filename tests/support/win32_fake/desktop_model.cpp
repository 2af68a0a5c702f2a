#include "support/win32_fake/desktop_model.h"

#include <strings.h>

#include <memory>

#include "support/win32_fake/fake_win32.h"

namespace {

struct Desktop {
    std::vector<DesktopSnapshot> snapshots;
    size_t current = 0;
    bool checked = false;  // a window check has been made
};

bool SameText(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

void UseDesktop(const std::vector<DesktopSnapshot>& snapshots) {
    std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
    desktop->snapshots = snapshots;
    g_fake.onFindWindow = [desktop](const std::string& className, const char* title) -> HWND {
        if (desktop->snapshots.empty()) return NULL;
        // Every window check begins with the search for the "Setup" dialog.
        if (className == "#32770") {
            if (desktop->checked && desktop->current + 1 < desktop->snapshots.size()) {
                ++desktop->current;
            }
            desktop->checked = true;
        }
        const DesktopSnapshot& shown = desktop->snapshots[desktop->current];
        for (size_t i = 0; i < shown.size(); ++i) {
            // No title matches any title.
            if (SameText(shown[i].className, className) &&
                (title == nullptr || SameText(shown[i].title, title))) {
                return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7000 + i));
            }
        }
        return NULL;
    };
}
